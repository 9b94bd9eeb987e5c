// HTTP/1.1 on loopback as bytes: a request sent exactly as given, malformed
// ones included, with its one answer read back; and an answer without a
// length, such as an event stream, read for as long as asked.
import net from 'node:net';

const kAnswerTimeoutMs = 10_000;
const kHeadEnd = '\r\n\r\n';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The status and header fields of an answer's head (names in lower case,
// repeated fields joined by ", "); null while the head is incomplete.
function parseHead(bytes) {
  const end = bytes.indexOf(kHeadEnd);
  if (end < 0) return null;
  const [statusLine, ...fields] = bytes.subarray(0, end).toString('latin1').split('\r\n');
  const status = /^HTTP\/1\.[01] (\d{3})(?: |$)/.exec(statusLine);
  if (!status) throw new Error(`no HTTP status line: ${JSON.stringify(statusLine)}`);
  const headers = {};
  for (const field of fields) {
    const colon = field.indexOf(':');
    const name = field.slice(0, colon).toLowerCase();
    const value = field.slice(colon + 1).trim();
    headers[name] = name in headers ? `${headers[name]}, ${value}` : value;
  }
  return { status: Number(status[1]), headers, bodyStart: end + kHeadEnd.length };
}

// Sends bytes to the port on 127.0.0.1 and resolves with the answer:
// { status, headers, body }. The body is read by its Content-Length, else
// up to the close; with untilClose, all that comes after the head up to the
// close (for a HEAD request that asks to close, it must be nothing).
export function exchange(port, bytes, { untilClose = false } = {}) {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1');
    let received = Buffer.alloc(0);
    let settled = false;
    const settle = (error, answer) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      socket.destroy();
      if (error) reject(error);
      else resolve(answer);
    };
    // The answer once it is whole; `closed` when the board has closed its side.
    const whole = (closed) => {
      const head = parseHead(received);
      if (!head) return null;
      const length = head.headers['content-length'];
      const body = received.subarray(head.bodyStart);
      if (untilClose) return closed ? { ...head, body: body.toString('utf8') } : null;
      if (length !== undefined && body.length >= Number(length)) {
        return { ...head, body: body.subarray(0, Number(length)).toString('utf8') };
      }
      return length === undefined && closed ? { ...head, body: body.toString('utf8') } : null;
    };
    const timer = setTimeout(() => settle(new Error(`no whole answer in ${kAnswerTimeoutMs} ms`)), kAnswerTimeoutMs);
    socket.on('data', (chunk) => {
      received = Buffer.concat([received, chunk]);
      try {
        const answer = whole(false);
        if (answer) settle(null, answer);
      } catch (error) {
        settle(error);
      }
    });
    socket.on('end', () => {
      try {
        const answer = whole(true);
        settle(answer ? null : new Error('the connection closed before a whole answer'), answer);
      } catch (error) {
        settle(error);
      }
    });
    // A board that answers before it has read all (a body over its limit)
    // may reset the connection once its answer is sent: the answer counts.
    socket.on('error', (error) => {
      try {
        const answer = whole(true);
        settle(answer ? null : error, answer);
      } catch (parseError) {
        settle(parseError);
      }
    });
    socket.write(bytes);
  });
}

// An answer read as it comes, for a stream that does not end by itself.
export class OpenAnswer {
  // Sends bytes to the port on 127.0.0.1 and starts reading.
  constructor(port, bytes) {
    this.received = Buffer.alloc(0);
    this.error = null;
    this.ended = false;
    this.socket = net.connect(port, '127.0.0.1');
    this.socket.on('data', (chunk) => {
      this.received = Buffer.concat([this.received, chunk]);
    });
    this.socket.on('end', () => {
      this.ended = true;
    });
    this.socket.on('error', (error) => {
      this.error = error;
    });
    this.socket.write(bytes);
  }

  // The head so far ({ status, headers }, or null) and the body's text so far.
  answer() {
    const head = parseHead(this.received);
    if (!head) return { head: null, body: '' };
    return { head, body: this.received.subarray(head.bodyStart).toString('utf8') };
  }

  // Resolves true once ready(answer()) holds, false after ms or when the
  // connection ends before.
  async until(ready, ms) {
    const deadline = Date.now() + ms;
    for (;;) {
      if (ready(this.answer())) return true;
      if (this.ended || this.error || Date.now() >= deadline) return false;
      await sleep(50);
    }
  }

  close() {
    this.socket.destroy();
  }
}
