// Runs the service binary in a market directory on a loopback port, and the
// board on a port of its choice, and sends the service single HTTP requests.
import { spawn } from 'node:child_process';
import http from 'node:http';
import net from 'node:net';

const kStartAttempts = 5;
const kStartTimeoutMs = 10_000;
const kRequestTimeoutMs = 10_000;
const kStopTimeoutMs = 5_000;
const kConnectPauseMs = 50;
const kSettleMs = 200;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A port that was free on the loopback address a moment ago.
export function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// Sends one request; resolves with status, headers and body text.
export function request(port, method, target) {
  return new Promise((resolve, reject) => {
    const outgoing = http.request(
      { host: '127.0.0.1', port, method, path: target, agent: false, timeout: kRequestTimeoutMs },
      (incoming) => {
        const chunks = [];
        incoming.on('data', (chunk) => chunks.push(chunk));
        incoming.on('end', () =>
          resolve({ status: incoming.statusCode, headers: incoming.headers, body: Buffer.concat(chunks).toString('utf8') }),
        );
        incoming.on('error', reject);
      },
    );
    outgoing.on('timeout', () => outgoing.destroy(new Error(`${method} ${target}: no answer in ${kRequestTimeoutMs} ms`)));
    outgoing.on('error', reject);
    outgoing.end();
  });
}

// A program run as a child process, ended by its PID.
class ChildProgram {
  constructor() {
    this.child = null;
    this.port = 0;
  }

  // Ends the program: SIGTERM, then SIGKILL when it lingers.
  async stop() {
    const child = this.child;
    this.child = null;
    if (!isRunning(child)) return;
    const exited = new Promise((resolve) => child.once('exit', resolve));
    child.kill('SIGTERM');
    const timer = setTimeout(() => child.kill('SIGKILL'), kStopTimeoutMs);
    await exited;
    clearTimeout(timer);
  }

  // Kills the program at once; for the way out of an aborted run.
  killNow() {
    if (isRunning(this.child)) this.child.kill('SIGKILL');
  }
}

const isRunning = (child) => child && child.exitCode === null && child.signalCode === null;

export class ServiceProcess extends ChildProgram {
  constructor(binary, marketDir) {
    super();
    this.binary = binary;
    this.marketDir = marketDir;
  }

  // Starts the service on a free port, trying another port when it exits
  // (the port was taken meanwhile). Resolves once it answers a request.
  async start() {
    for (let attempt = 1; attempt <= kStartAttempts; ++attempt) {
      const port = await freePort();
      if (await this.#startOn(port)) return port;
    }
    throw new Error(`the service did not start in ${kStartAttempts} attempts`);
  }

  async #startOn(port) {
    const child = spawn(this.binary, [String(port)], { cwd: this.marketDir, stdio: ['ignore', 'pipe', 'inherit'] });
    this.child = child;
    this.port = port;
    let exited = false;
    child.once('exit', () => {
      exited = true;
    });
    const spawned = await new Promise((resolve) => {
      child.once('spawn', () => resolve(true));
      child.once('error', () => resolve(false));
    });
    if (!spawned) throw new Error(`can't run ${this.binary}`);
    child.stdout.resume();
    const deadline = Date.now() + kStartTimeoutMs;
    while (!exited && Date.now() < deadline) {
      try {
        await request(port, 'GET', '/list_coins');
        // A service that lost the port exits at once; another listener there
        // must not be taken for it.
        await sleep(kSettleMs);
        if (!exited) return true;
      } catch {
        await sleep(kConnectPauseMs);
      }
    }
    await this.stop();
    return false;
  }
}

// The board's start line names its address: "... serving the board on http://HOST:PORT/ ...".
const kBoardStartLine = /serving the board on http:\/\/127\.0\.0\.1:(\d+)\//;

export class BoardProcess extends ChildProgram {
  // The board binary, run in directory, polling the market at marketUrl.
  constructor(binary, directory, marketUrl) {
    super();
    this.binary = binary;
    this.directory = directory;
    this.marketUrl = marketUrl;
  }

  // Starts the board on a port that the system chooses and resolves with
  // that port, read from its start line.
  async start() {
    const child = spawn(this.binary, ['--port', '0', '--market', this.marketUrl], {
      cwd: this.directory,
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    this.child = child;
    let output = '';
    const port = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`the board printed no start line in ${kStartTimeoutMs} ms`)),
        kStartTimeoutMs);
      const failed = (why) => {
        clearTimeout(timer);
        reject(new Error(`the board ${why}; it printed ${JSON.stringify(output)}`));
      };
      child.once('error', (error) => failed(`did not run: ${error.message}`));
      child.once('exit', (code, signal) => failed(`exited (${signal ?? code})`));
      child.stdout.on('data', (chunk) => {
        output += chunk;
        const found = kBoardStartLine.exec(output);
        if (!found) return;
        clearTimeout(timer);
        child.removeAllListeners('exit');
        resolve(Number(found[1]));
      });
    });
    this.port = port;
    return port;
  }
}
