// Runs the service binary in a market directory on a loopback port, and sends
// it single HTTP requests.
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
function freePort() {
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

export class ServiceProcess {
  constructor(binary, marketDir) {
    this.binary = binary;
    this.marketDir = marketDir;
    this.child = null;
    this.port = 0;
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

  // Ends the service by its PID: SIGTERM, then SIGKILL when it lingers.
  async stop() {
    const child = this.child;
    this.child = null;
    if (!child || child.exitCode !== null || child.signalCode !== null) return;
    const exited = new Promise((resolve) => child.once('exit', resolve));
    child.kill('SIGTERM');
    const timer = setTimeout(() => child.kill('SIGKILL'), kStopTimeoutMs);
    await exited;
    clearTimeout(timer);
  }

  // Kills the service at once; for the way out of an aborted run.
  killNow() {
    if (this.child && this.child.exitCode === null && this.child.signalCode === null) this.child.kill('SIGKILL');
  }
}
