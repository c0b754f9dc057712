// The chat view's plain parts, kept apart from the page so they can be tested alone: the system
// message, the context taken from the editor, the history sent with a question, request ids and
// how a stream's end changes the conversation.
import { relPath } from './ui.js';

export const FILE_CONTEXT_LIMIT = 60000;
export const HISTORY_LIMIT = 20;
export const FOLLOW_SLACK_PX = 80;

export function systemMessage(name, path) {
  return {
    role: 'system',
    content: 'You are a senior software engineer helping inside Kelvo IDE, an editor. The project is "' + name +
      '" at ' + path + '. Answer precisely, show code in fenced blocks with the language, and keep prose short. ' +
      'When you change code, show only the parts that change unless asked for the whole file.',
  };
}

const fenced = (text) => ':\n```\n' + text + '\n```';

// At most one piece of context: the selection when asked for and not empty, else the open file
// (cut to its first 60,000 characters) unless that box is off.
export function buildContext({ attachSelection, attachFile, selection, file, content, root }) {
  if (attachSelection === true && selection) {
    const where = file ? relPath(root, file.path) : 'the editor';
    return '\n\nSelected text in ' + where + fenced(selection);
  }
  if (attachFile !== false && file) {
    return '\n\nOpen file ' + relPath(root, file.path) + fenced(String(content || '').slice(0, FILE_CONTEXT_LIMIT));
  }
  return '';
}

// Questions and finished replies, the newest twenty, as the service takes them.
export function history(messages, limit = HISTORY_LIMIT) {
  return messages
    .filter((m) => m.role === 'user' || (m.role === 'assistant' && !m.streaming))
    .slice(-limit)
    .map((m) => ({ role: m.role, content: m.content }));
}

export function requestId(now = Date.now(), random = Math.random()) {
  return 'chat-' + now + '-' + (random.toString(36).slice(2) || '0');
}

export function emptyHint(available, model, name) {
  return available
    ? 'Ask ' + model + ' about ' + name + '. Attach the open file or a selection for context.'
    : 'Add an OpenRouter API key in Settings to chat.';
}

export function fileBoxLabel(file) {
  return file ? 'Open file (' + file.title + ')' : 'Open file';
}

// The end of a stream: a reply that failed before its first piece gives way to the error; one
// that failed midway keeps its text with the error after it. A reply cleared away meanwhile
// brings nothing back.
export function finishReply(messages, reply, error) {
  reply.streaming = false;
  if (error === null || error === undefined) return;
  const at = messages.indexOf(reply);
  if (at < 0) return;
  if (!reply.content) messages.splice(at, 1);
  messages.push({ role: 'error', content: String(error) });
}

export function nearEnd(scrollHeight, scrollTop, clientHeight, slack = FOLLOW_SLACK_PX) {
  return scrollHeight - scrollTop - clientHeight <= slack;
}
