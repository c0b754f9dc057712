// node startup.mjs RUNS PROGRAM: starts PROGRAM RUNS times (with the caller's environment) and
// prints the median time from the start to the page's first ui_log line on standard error.
import { spawn } from 'node:child_process';

function once(program) {
  return new Promise((resolve, reject) => {
    const t0 = process.hrtime.bigint();
    const child = spawn(program, [], { stdio: ['ignore', 'ignore', 'pipe'] });
    let buf = '';
    let done = false;
    const timer = setTimeout(() => { if (!done) { done = true; child.kill('SIGKILL'); reject(new Error('no ui_log line in 30 s')); } }, 30000);
    child.stderr.on('data', (d) => {
      if (done) return;
      buf += d;
      if (/^\[ui:/m.test(buf)) {
        done = true;
        clearTimeout(timer);
        const ms = Number(process.hrtime.bigint() - t0) / 1e6;
        child.kill('SIGTERM');
        child.on('exit', () => resolve(ms));
      }
    });
    child.on('exit', (code) => { if (!done) { done = true; clearTimeout(timer); reject(new Error('ended with ' + code + ' before any ui_log line')); } });
  });
}

const [runs, program] = process.argv.slice(2);
const times = [];
for (let i = 0; i < Number(runs); i++) times.push(await once(program));
times.sort((a, b) => a - b);
const median = times[Math.floor(times.length / 2)];
console.log(`start-up to first ui_log line: median ${median.toFixed(0)} ms over ${times.length} runs (${times.map((t) => t.toFixed(0)).join(', ')})`);
