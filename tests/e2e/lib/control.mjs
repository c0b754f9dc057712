// Talks to a running Kelvo IDE through its test control socket.
//   node control.mjs SOCKET js 'return document.title'   -> prints the JSON answer
//   node control.mjs SOCKET emit NAME COUNT               -> a back-end thread emits COUNT events
// Exit status 1 with the error text on stderr when the page's script fails.
import net from 'node:net';

export function request(socket, req, timeoutMs = 30000) {
  return new Promise((resolve, reject) => {
    const conn = net.createConnection(socket);
    let buf = '';
    const timer = setTimeout(() => { conn.destroy(); reject(new Error('no answer from the window in time')); }, timeoutMs);
    conn.on('connect', () => conn.write(JSON.stringify(req) + '\n'));
    conn.on('data', (d) => {
      buf += d;
      const nl = buf.indexOf('\n');
      if (nl < 0) return;
      clearTimeout(timer);
      conn.end();
      resolve(JSON.parse(buf.slice(0, nl)));
    });
    conn.on('error', (e) => { clearTimeout(timer); reject(e); });
  });
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const [socket, what, ...rest] = process.argv.slice(2);
  const timeout = Number(process.env.KELVO_E2E_TIMEOUT_MS || 30000);
  let req;
  if (what === 'js') req = { js: rest.join(' ') };
  else if (what === 'emit') req = { emit: rest[0], count: Number(rest[1] || 1) };
  else {
    console.error('usage: control.mjs SOCKET js BODY | emit NAME COUNT');
    process.exit(2);
  }
  try {
    const answer = await request(socket, req, timeout);
    if ('error' in answer) {
      console.error(answer.error);
      process.exit(1);
    }
    console.log(JSON.stringify(answer.ok));
  } catch (e) {
    console.error(String(e && e.message ? e.message : e));
    process.exit(1);
  }
}
