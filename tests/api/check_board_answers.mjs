// Checks the board's API description against the real board: its schemas
// refuse malformed answers, and every answer of a run of real requests
// (successes and failures of every path, the event stream, the relays to a
// market that works, to one that cannot be reached and to one that does not
// answer) is one that the description allows: its status for the operation,
// its required headers and their values, its content type and its body.
//
// Usage: node tests/api/check_board_answers.mjs MARKET_BINARY BOARD_BINARY [DESCRIPTION]
// Prints one line per failed check and a closing "board answers: N passed, M failed".
import { mkdtempSync, rmSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { isDeepStrictEqual } from 'node:util';

import { BoardDescription, kHttpMethods, kOtherPath } from './board_description.mjs';
import { check, runChecks } from './check_report.mjs';
import { describeErrors } from './component_schemas.mjs';
import { OpenAnswer, exchange } from './raw_http.mjs';
import { BoardProcess, ServiceProcess, freePort, request } from './service_process.mjs';

const kRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const kRunTimeoutMs = 120_000;
const kEventWaitMs = 10_000;
const kBodyLimit = 16 * 1024;
const kForm = 'application/x-www-form-urlencoded';

// --- What the run does not bring about. -------------------------------------
// Described statuses that no request of the run brings about: 503, the
// budgets' answer, which the board's own tests reach.
const kStatusesNotBroughtAbout = new Set(['503']);
// ---------------------------------------------------------------------------

// Every board started, for the way out of an aborted run.
const boards = new Set();


// ---------------------------------------------------------------------------
// The schemas themselves: what they must accept and what they must refuse.

const goodCoin = {
  Abrv: 'ABC', Value: 400, Amount: 10, Timestamp: 1700000000, StartValue: 400, StartTime: 1700000000000,
};
const goodUser = { Name: 'player', Money: 1000, Coins: {} };
const marketData = { t: 1700000000000, reachable: true, coins: { ABC: goodCoin } };
const changesData = { t: 1700000001000, changed: { ABC: { ...goodCoin, Value: 410 } }, removed: ['DEF'] };

const kSchemaCases = [
  // [schema, document, accepted, what it shows]
  ['BoardUser', goodUser, true, 'a user without the digest'],
  ['BoardUser', { ...goodUser, PasswordHash: 'GpHWL3ymc5liWkNopqtdSjuqYHM=' }, false, 'a user with the digest'],
  ['BoardUser', { ...goodUser, Coins: { ABC: '1' } }, false, 'a share count as a string'],
  ['BoardError', { error: 'Not found' }, true, 'the board\'s error'],
  ['BoardError', { failure: 'Not found' }, false, 'the market\'s failure as the board\'s error'],
  ['BoardError', { error: 'x', status: 404 }, false, 'an error of two members'],
  ['History', { abrv: 'ABC', points: [{ t: 1, price: 400, stock: 10 }] }, true, 'a history'],
  ['History', { abrv: 'ABC', points: [{ t: 1, price: '400', stock: 10 }] }, false, 'a price as a string'],
  ['History', { points: [] }, false, 'a history without its key'],
  ['MarketEvent', marketData, true, 'the whole market'],
  ['MarketEvent', { ...marketData, coins: { ABC: { ...goodCoin, StartTime: undefined } } }, false,
    'a coin without its first sight'],
  ['MarketEvent', { t: 1, coins: {} }, false, 'a market without reachable'],
  ['ChangesEvent', changesData, true, 'changes'],
  ['ChangesEvent', { ...changesData, removed: { DEF: true } }, false, 'removed keys as an object'],
  ['StatusEvent', { t: 1, reachable: 'no' }, false, 'reachable as a string'],
  ['EventStream', [{ event: 'market', data: marketData }, { event: 'changes', data: changesData },
    { event: 'status', data: { t: 2, reachable: false } }], true, 'a stream'],
  ['EventStream', [{ event: 'changes', data: changesData }], false, 'a stream that does not start with the market'],
  ['EventStream', [{ event: 'market', data: marketData }, { event: 'status', data: changesData }], false,
    'changes named status'],
  ['EventStream', [], false, 'a stream without its first event'],
  ['HttpDate', 'Tue, 14 Nov 2023 22:13:20 GMT', true, 'an HTTP date'],
  ['HttpDate', 'Tue, 14 Nov 2023 22:13:20 UTC', false, 'a date in another zone'],
  ['HttpDate', '2023-11-14T22:13:20Z', false, 'an ISO date'],
  ['PageText', '<!DOCTYPE html>\n<html></html>', true, 'a page'],
  ['PageText', '{"error":"Not found"}\n', false, 'JSON for the page'],
];

function checkSchemas(api) {
  for (const [name, document, accepted, what] of kSchemaCases) {
    const validate = api.component(name);
    const ok = validate(JSON.parse(JSON.stringify(document)));
    check(`schema ${name} ${accepted ? 'accepts' : 'refuses'} ${what}`, ok === accepted ? [] : [
      accepted ? `refused: ${describeErrors(validate.errors)}` : 'accepted',
    ]);
  }
}

// The board's paths, each with the methods it serves.
const kServedMethods = {
  '/': ['get', 'head'],
  '/api/events': ['get'],
  '/api/history': ['get', 'head'],
  '/api/market': ['get', 'head'],
  '/api/wallet': ['post'],
  '/api/register': ['post'],
  '/api/buy': ['post'],
  '/api/sell': ['post'],
};

// The description holds the board's paths and the template of others; a
// served method has its 200 answer, an example of the others only 405.
function checkOperations(api) {
  const paths = api.paths().slice().sort();
  const expected = [...Object.keys(kServedMethods), kOtherPath].sort();
  check('the description holds the board\'s paths and the other paths', paths.join(' ') === expected.join(' ')
    ? [] : [`described: ${paths.join(' ')}`]);
  for (const [servedPath, methods] of Object.entries(kServedMethods)) {
    const item = api.document.paths[servedPath] ?? {};
    const described = kHttpMethods.filter((method) => item[method]);
    const problems = [];
    for (const method of described) {
      const operation = item[method];
      const statuses = Object.keys(operation.responses ?? {});
      const served = methods.includes(method);
      if (served && !statuses.includes('200')) problems.push(`${method} has no 200 answer`);
      if (!served && (statuses.includes('200') || !statuses.includes('405'))) {
        problems.push(`${method} is not served but answers ${statuses}`);
      }
    }
    const missing = methods.filter((method) => !item[method]);
    if (missing.length > 0) problems.push(`${missing.join(', ')} not described`);
    if (described.every((method) => methods.includes(method))) problems.push('no example of the other methods');
    check(`${servedPath} describes its methods and an example of the others`, problems);
  }
}

// ---------------------------------------------------------------------------
// Requests and their answers.

// The bytes of a request. A request is { method, target, fields: [[name,
// value]...], body, version, host }: a field without a value is its name
// alone; host null sends no Host, undefined the board's address. HEAD asks
// to close, so that anything after the head shows.
function requestBytes(port, { method, target, fields = [], body, version = '1.1', host }) {
  const lines = [`${method} ${target} HTTP/${version}`];
  if (host !== null) lines.push(`Host: ${host ?? `127.0.0.1:${port}`}`);
  for (const [name, value] of fields) lines.push(value === undefined ? name : `${name}: ${value}`);
  if (body !== undefined) lines.push(`Content-Length: ${Buffer.byteLength(body)}`);
  if (method === 'HEAD') lines.push('Connection: close');
  return `${lines.join('\r\n')}\r\n\r\n${body ?? ''}`;
}

const mediaType = (value) => (value ?? '').split(';')[0].trim().toLowerCase();

function headerProblems(described, headers) {
  const problems = [];
  for (const { name, required, validate, integer } of described) {
    const value = headers[name.toLowerCase()];
    if (value === undefined) {
      if (required) problems.push(`no ${name} header`);
      continue;
    }
    const typed = integer && /^\d+$/.test(value) ? Number(value) : value;
    if (!validate(typed)) problems.push(`${name}: ${JSON.stringify(value)} ${describeErrors(validate.errors)}`);
  }
  return problems;
}

// Problems with one answer against the description; document is the body as
// its schema reads it (JSON parsed, an event stream as its events), or
// undefined for the body's text. Adds "path status" to seen.
function answerProblems(api, method, target, answer, seen, document) {
  const operation = api.operationFor(method, target);
  seen.add(`${operation.path} ${answer.status}`);
  const described = api.answer(operation.path, operation.method, answer.status);
  if (!described) {
    return [`status ${answer.status} is not described for ${operation.method.toUpperCase()} ${operation.path}`];
  }
  const problems = headerProblems(described.headers, answer.headers);
  const type = mediaType(answer.headers['content-type']);
  const validate = described.bodies.get(type);
  if (!validate) return [...problems, `content type ${answer.headers['content-type']}`];
  if (method === 'HEAD') {
    if (answer.body !== '') problems.push(`a body after HEAD: ${JSON.stringify(answer.body.slice(0, 80))}`);
    return problems;
  }
  let body = document ?? answer.body;
  if (type === 'application/json' && document === undefined) {
    if (!answer.body.endsWith('\n') || answer.body.endsWith('\n\n')) problems.push('JSON does not end in one line feed');
    try {
      body = JSON.parse(answer.body);
    } catch (error) {
      return [...problems, `body is no JSON: ${error.message}`];
    }
  }
  if (!validate(body)) {
    problems.push(`body ${JSON.stringify(answer.body.slice(0, 200))}: ${describeErrors(validate.errors)}`);
  }
  return problems;
}

// Problems with an answer against what its case expects: { status, schema
// (a component the body matches), failure (the market's message), check
// (body to problems) }.
function expectationProblems(api, name, expect, answer) {
  const problems = [];
  if (answer.status !== expect.status) {
    return [`status ${answer.status}, expected ${expect.status}: ${answer.body.slice(0, 200)}`];
  }
  if (answer.status !== expect.status || (!expect.schema && !expect.failure && !expect.check)) return problems;
  let body;
  try {
    body = JSON.parse(answer.body);
  } catch (error) {
    return [`body is no JSON: ${error.message}`];
  }
  if (expect.schema) {
    const validate = api.component(expect.schema);
    if (!validate(body)) problems.push(`not a ${expect.schema}: ${describeErrors(validate.errors)}`);
  }
  if (expect.failure !== undefined && body.failure !== expect.failure) {
    problems.push(`expected failure "${expect.failure}", got ${answer.body.trim()}`);
  }
  if (expect.check) problems.push(...expect.check(body));
  return problems;
}

// Sends each case to the board at port and checks its answer.
async function runCases(api, port, cases, seen) {
  for (const [name, requestOf, expect] of cases) {
    const req = typeof requestOf === 'function' ? requestOf(port) : requestOf;
    let problems;
    try {
      const bytes = req.raw ?? requestBytes(port, req);
      const answer = await exchange(port, bytes, { untilClose: req.method === 'HEAD' });
      problems = [...answerProblems(api, req.method, req.target, answer, seen),
        ...expectationProblems(api, name, expect, answer)];
    } catch (error) {
      problems = [error.message];
    }
    check(`${name} (${req.method} ${req.target.slice(0, 60)})`, problems);
  }
}

// ---------------------------------------------------------------------------
// The cases.

const get = (target, fields = []) => ({ method: 'GET', target, fields });
const head = (target) => ({ method: 'HEAD', target });
const post = (target, body, fields = [['Content-Type', kForm]]) => ({ method: 'POST', target, body, fields });
const sameOrigin = (port) => [['Content-Type', kForm], ['Origin', `http://127.0.0.1:${port}`],
  ['Sec-Fetch-Site', 'same-origin']];

const player = 'username=player&password=pw';
const expectFailure = (failure) => ({ status: 200, failure });
const expectMember = (member, value) => (body) => (body[member] === value
  ? [] : [`${member} ${JSON.stringify(body[member])}, expected ${JSON.stringify(value)}`]);
const expectPoints = (atLeast, atMost = Infinity) => (body) => (body.points?.length >= atLeast
  && body.points.length <= atMost ? [] : [`${body.points?.length} points`]);

// The paths of the description, with a path that stands for the template.
function boardPaths(api) {
  return api.paths().map((described) => (described === kOtherPath ? '/nope' : described));
}

function servedCases() {
  return [
    ['the page', get('/'), { status: 200 }],
    ['the page, its query aside', get('/?from=projector'), { status: 200 }],
    ['the page\'s headers', head('/'), { status: 200 }],
    ['the listing', get('/api/market'),
      { status: 200, schema: 'Listing', check: (body) => ('ABC' in body ? [] : ['no ABC']) }],
    ['the listing\'s headers', head('/api/market'), { status: 200 }],
    ['a listed coin\'s history', get('/api/history?abrv=ABC'), { status: 200, schema: 'History', check: expectPoints(1) }],
    ['a key decoded from the query', get('/api/history?x=1&abrv=A%42C'),
      { status: 200, check: (body) => [...expectMember('abrv', 'ABC')(body), ...expectPoints(1)(body)] }],
    ['an unlisted key\'s history', get('/api/history?abrv=NOPE'), { status: 200, check: expectPoints(0, 0) }],
    ['an empty key\'s history', get('/api/history?abrv='), { status: 200, check: expectPoints(0, 0) }],
    ['a history\'s headers', head('/api/history?abrv=ABC'), { status: 200 }],
    ['a history without abrv', get('/api/history'), { status: 400 }],
    ['a history whose abrv has no value', get('/api/history?abrv'), { status: 400 }],
    ['the headers of a history without abrv', head('/api/history?x=1'), { status: 400 }],
  ];
}

function playerCases() {
  return [
    ['registration', post('/api/register', player), { status: 200, schema: 'BoardUser', check: expectMember('Money', 1000) }],
    ['registration again', post('/api/register', `${player}x`), expectFailure('This user is already registered!')],
    ['registration without a name', post('/api/register', ''), expectFailure('Username is not provided!')],
    ['registration without a password', post('/api/register', 'username=other'), expectFailure('No password is provided!')],
    ['registration of a name read as the market reads it',
      post('/api/register', 'username=two+words&username=x&password=p%26w'),
      { status: 200, schema: 'BoardUser', check: expectMember('Name', 'two words') }],
    ['the wallet', post('/api/wallet', player), { status: 200, schema: 'BoardUser' }],
    ['the wallet with a wrong password', post('/api/wallet', 'username=player&password=PW'),
      expectFailure('You did not provide the right password for this user! Access denied.')],
    ['the wallet of no user', post('/api/wallet', 'username=nobody&password=pw'),
      expectFailure('This user is not registered! Please use the registration request!')],
    ['a purchase', post('/api/buy', `abrv=ABC&${player}&amt=2`),
      { status: 200, schema: 'TradedCoin', check: expectMember('Value', 420) }],
    ['a purchase of the first abrv given', post('/api/buy', `abrv=DEF&abrv=ABC&${player}&amt=1`),
      { status: 200, schema: 'TradedCoin', check: expectMember('Abrv', 'DEF') }],
    ['a purchase of no number', post('/api/buy', `abrv=ABC&${player}&amt=x`), expectFailure('Not a valid amount (not an int)!')],
    ['a purchase of no coin', post('/api/buy', `abrv=NOPE&${player}&amt=1`), expectFailure('This coin does not exist!')],
    ['a purchase beyond the money', post('/api/buy', `abrv=ABC&${player}&amt=3`),
      expectFailure('You dont have enough money to buy that coin!')],
    ['a sale', post('/api/sell', `abrv=ABC&${player}&amt=1`),
      { status: 200, schema: 'TradedCoin', check: expectMember('Value', 410) }],
    ['a sale beyond the holdings', post('/api/sell', `abrv=ABC&${player}&amt=5`),
      expectFailure('You dont have enough coins to meet that sell amount!')],
    ['the wallet after the trades', post('/api/wallet', player),
      { status: 200, schema: 'BoardUser', check: (body) => (isDeepStrictEqual(body.Coins, { ABC: 1, DEF: 1 })
        ? [] : [JSON.stringify(body)]) }],
    ['a post from the board\'s own page', (port) => post('/api/wallet', player, sameOrigin(port)),
      { status: 200, schema: 'BoardUser' }],
    ['a post whose origin differs in case only', (port) => post('/api/wallet', player,
      [['Content-Type', kForm], ['Origin', `HTTP://127.0.0.1:${port}`]]), { status: 200, schema: 'BoardUser' }],
    ['a post that a person typed', post('/api/wallet', player, [['Content-Type', kForm], ['Sec-Fetch-Site', 'none']]),
      { status: 200, schema: 'BoardUser' }],
    ['a form with a charset',
      post('/api/wallet', player, [['Content-Type', 'Application/X-WWW-Form-Urlencoded; charset=utf-8']]),
      { status: 200, schema: 'BoardUser' }],
    ['a post from another site', post('/api/wallet', player, [['Content-Type', kForm], ['Origin', 'http://evil.example']]),
      { status: 403 }],
    ['a post from another port', (port) => post('/api/wallet', player,
      [['Content-Type', kForm], ['Origin', `http://127.0.0.1:${port + 1}`]]), { status: 403 }],
    ['a post from an opaque origin', post('/api/register', player, [['Content-Type', kForm], ['Origin', 'null']]),
      { status: 403 }],
    ['a cross-site post', post('/api/buy', `abrv=ABC&${player}&amt=1`,
      [['Content-Type', kForm], ['Sec-Fetch-Site', 'cross-site']]), { status: 403 }],
    ['a same-site post from the right origin', (port) => post('/api/sell', `abrv=ABC&${player}&amt=1`,
      [['Content-Type', kForm], ['Origin', `http://127.0.0.1:${port}`], ['Sec-Fetch-Site', 'same-site']]), { status: 403 }],
    ['a post without a content type', post('/api/wallet', player, []), { status: 415 }],
    ['a post of text', post('/api/register', player, [['Content-Type', 'text/plain']]), { status: 415 }],
    ['a post of JSON', post('/api/buy', '{"abrv":"ABC"}', [['Content-Type', 'application/json']]), { status: 415 }],
    ['a post of a type that only starts as a form', post('/api/sell', player,
      [['Content-Type', `${kForm}x`]]), { status: 415 }],
    ['a post of a multipart form', post('/api/wallet', player, [['Content-Type', 'multipart/form-data; boundary=x']]),
      { status: 415 }],
  ];
}

function refusalCases(api) {
  const cases = [
    ['POST on the page', post('/', ''), { status: 405 }],
    ['PUT on the page', { method: 'PUT', target: '/', body: '' }, { status: 405 }],
    ['HEAD on the event stream', head('/api/events'), { status: 405 }],
    ['POST on the event stream', post('/api/events', ''), { status: 405 }],
    ['DELETE on the history', { method: 'DELETE', target: '/api/history?abrv=ABC' }, { status: 405 }],
    ['POST on the history', post('/api/history?abrv=ABC', ''), { status: 405 }],
    ['POST on the listing', post('/api/market', ''), { status: 405 }],
    ['OPTIONS on the listing', { method: 'OPTIONS', target: '/api/market' }, { status: 405 }],
    ['the wallet in a URL', get(`/api/wallet?${player}`), { status: 405 }],
    ['HEAD on registration', head('/api/register'), { status: 405 }],
    ['GET on buying', get('/api/buy'), { status: 405 }],
    ['PUT on buying', { ...post('/api/buy', `abrv=ABC&${player}&amt=1`), method: 'PUT' }, { status: 405 }],
    ['DELETE on selling', { method: 'DELETE', target: '/api/sell' }, { status: 405 }],
    ['GET on selling', get('/api/sell'), { status: 405 }],
    ['another path', get('/nope'), { status: 404 }],
    ['the path above the API', get('/api'), { status: 404 }],
    ['a path with a trailing slash', get('/api/market/'), { status: 404 }],
    ['a path in another case', get('/API/market'), { status: 404 }],
    ['a path not in canonical form', get('//api/market?x=1'), { status: 301 }],
    ['a post to another path', post('/index.html', ''), { status: 404 }],
    ['the headers of another path', head('/nope'), { status: 404 }],
    ['a host named localhost', { ...get('/api/market'), host: 'localhost' }, { status: 200 }],
    ['localhost in capitals with a port', { ...get('/api/market'), host: 'LOCALHOST:8080' }, { status: 200 }],
    ['an IPv6 address', { ...get('/api/market'), host: '[::1]:8080' }, { status: 200 }],
    ['an address without a port', { ...get('/api/market'), host: '127.0.0.1' }, { status: 200 }],
    ['another name with a port', { ...get('/api/market'), host: 'evil.example:8080' }, { status: 421 }],
    ['a name that starts as localhost', { ...get('/api/market'), host: 'localhost.evil.example' }, { status: 421 }],
    ['a port that is no number', { ...get('/api/market'), host: 'localhost:http' }, { status: 421 }],
    ['HTTP/1.0 without Host', { ...get('/api/market'), version: '1.0', host: null }, { status: 200 }],
    ['HTTP/1.1 without Host', { ...get('/api/market'), host: null }, { status: 400 }],
    ['two Host fields', (port) => ({ ...get('/api/market', [['Host', `127.0.0.1:${port}`]]) }), { status: 400 }],
    ['a Transfer-Encoding whose last coding is not chunked', get('/api/market', [['Transfer-Encoding', 'gzip']]),
      { status: 400 }],
    ['Transfer-Encoding and Content-Length', { ...post('/api/wallet', undefined,
      [['Content-Type', kForm], ['Transfer-Encoding', 'chunked'], ['Content-Length', '5']]) }, { status: 400 }],
    ['no HTTP at all', { method: 'GET', target: '/', raw: 'GARBAGE\r\n\r\n' }, { status: 400 }],
  ];
  // Every path refuses another host, and what cannot be read.
  for (const target of boardPaths(api)) {
    const base = kServedMethods[target]?.[0] === 'post' ? post(target, player) : get(target);
    cases.push(
      ['another host', { ...base, host: 'evil.example' }, { status: 421 }],
      ['a field without a colon', { ...base, fields: [...base.fields, ['X-Broken-Field', undefined]] }, { status: 400 }],
      ['a body over the limit', { ...base, body: 'a'.repeat(kBodyLimit + 1) }, { status: 413 }],
      ['a target over the limit', { ...base, target: `${target}?pad=${'a'.repeat(256 * 1024)}` }, { status: 414 }],
      ['a head over the limit', { ...base, fields: [...base.fields, ['X-Padding', 'a'.repeat((1 << 20) + 1024)]] },
        { status: 431 }],
    );
  }
  return cases;
}

// ---------------------------------------------------------------------------
// The event stream.

// The events of a stream's text so far, with problems of its form: each
// block is one "event:" and one "data:" line of JSON, or a ": ping" comment.
function parseEvents(text) {
  const events = [];
  const problems = [];
  const blocks = text.split('\n\n');
  blocks.pop();  // unfinished, or empty after the last blank line
  for (const block of blocks) {
    if (block === ': ping') continue;
    const lines = /^event: ([a-z]+)\ndata: (.*)$/.exec(block);
    if (!lines) {
      problems.push(`not an event: ${JSON.stringify(block.slice(0, 120))}`);
      continue;
    }
    try {
      events.push({ event: lines[1], data: JSON.parse(lines[2]) });
    } catch (error) {
      problems.push(`event ${lines[1]}: data is no JSON: ${error.message}`);
    }
  }
  return { events, problems };
}

function openEvents(port) {
  return new OpenAnswer(port, requestBytes(port, get('/api/events')));
}

const hasEvent = (predicate) => ({ body }) => parseEvents(body).events.some(predicate);

// Checks what a stream has sent so far against the description, and that
// it holds an event of each name in names; then closes it.
function checkStream(api, name, stream, names, seen) {
  const { head, body } = stream.answer();
  stream.close();
  if (!head) {
    check(name, ['no answer']);
    return;
  }
  const { events, problems } = parseEvents(body);
  const answer = { ...head, body };
  problems.push(...answerProblems(api, 'GET', '/api/events', answer, seen, events));
  for (const event of names) {
    if (!events.some((sent) => sent.event === event)) problems.push(`no ${event} event`);
  }
  check(`${name}: ${events.map((sent) => sent.event).join(', ')}`, problems);
}

// ---------------------------------------------------------------------------
// The runs.

// A market that takes connections and never answers.
function silentMarket() {
  const sockets = new Set();
  const server = net.createServer((socket) => {
    sockets.add(socket);
    socket.on('error', () => {});
    socket.on('close', () => sockets.delete(socket));
    socket.resume();
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => resolve({
      port: server.address().port,
      close: () => {
        for (const socket of sockets) socket.destroy();
        server.close();
      },
    }));
  });
}

async function createCoins(marketPort) {
  for (const query of ['abrv=ABC&metadata=m&value=400&amt=10', 'abrv=DEF&metadata=m&value=50&amt=5']) {
    const answer = await request(marketPort, 'GET', `/create?${query}`);
    if (!/"Signature":"[0-9a-f]{16}"/.test(answer.body)) throw new Error(`the market did not create a coin: ${answer.body}`);
  }
}

function startedBoard(binary, directory, marketPort) {
  const board = new BoardProcess(binary, directory, `http://127.0.0.1:${marketPort}`);
  boards.add(board);
  return board;
}

// The board of a market that works; at the end the market stops, and the
// board says so on its stream and in its relays.
async function checkWorkingMarket(api, boardBinary, market, directory, seen) {
  const board = startedBoard(boardBinary, directory, market.port);
  try {
    const port = await board.start();
    // The listing waits for the first poll, so the stream then starts with the coins.
    await runCases(api, port, servedCases().slice(0, 4), seen);
    const stream = openEvents(port);
    await runCases(api, port, [...servedCases().slice(4), ...playerCases(), ...refusalCases(api)], seen);
    const tradeSeen = (sent) => sent.event === 'changes' && sent.data.changed?.ABC;
    const changed = await stream.until(hasEvent(tradeSeen), kEventWaitMs);
    check('the stream carries the trades\' changes', changed ? [] : [`none in ${kEventWaitMs} ms`]);
    await market.stop();
    const gone = await stream.until(hasEvent((sent) => sent.event === 'status' && !sent.data.reachable), kEventWaitMs);
    check('the stream says when the market is gone', gone ? [] : [`no status event in ${kEventWaitMs} ms`]);
    checkStream(api, 'the stream of a working market', stream, ['market', 'changes', 'status'], seen);
    await runCases(api, port, relayedCases('a market gone', 502), seen);
  } finally {
    await board.stop();
  }
}

// A request of every path that the board relays to the market, expecting status.
function relayedCases(market, status) {
  return [
    [`the listing of ${market}`, get('/api/market'), { status }],
    [`the wallet of ${market}`, post('/api/wallet', player), { status }],
    [`registration on ${market}`, post('/api/register', player), { status }],
    [`a purchase on ${market}`, post('/api/buy', `abrv=ABC&${player}&amt=1`), { status }],
    [`a sale on ${market}`, post('/api/sell', `abrv=ABC&${player}&amt=1`), { status }],
  ];
}

// A board whose market's port is closed, and one whose market never answers.
async function checkMarketsAway(api, boardBinary, directory, seen) {
  const silent = await silentMarket();
  const closed = startedBoard(boardBinary, directory, await freePort());
  const slow = startedBoard(boardBinary, directory, silent.port);
  try {
    const [closedPort, slowPort] = [await closed.start(), await slow.start()];
    // Each waits for the market's time-out: all at once.
    const timedOut = Promise.all(relayedCases('a market that does not answer', 504).map(
      (relayed) => runCases(api, slowPort, [relayed], seen)));
    const stream = openEvents(closedPort);
    await runCases(api, closedPort, [
      ...relayedCases('a closed port', 502),
      ['the listing\'s headers of a closed port', head('/api/market'), { status: 502 }],
      ['a history of a market never reached', get('/api/history?abrv=ABC'), { status: 200, check: expectPoints(0, 0) }],
    ], seen);
    await stream.until(hasEvent(() => true), kEventWaitMs);
    const first = parseEvents(stream.answer().body).events[0];
    check('a market never reached is an empty market', first?.data?.reachable === false
      && Object.keys(first.data.coins ?? { x: 1 }).length === 0 ? [] : [JSON.stringify(first)]);
    checkStream(api, 'the stream of a closed port', stream, ['market'], seen);
    await timedOut;
  } finally {
    await Promise.all([closed.stop(), slow.stop()]);
    silent.close();
  }
}

// Every status that the description gives under a path is one that the run
// has seen there, but those it does not bring about.
function checkStatusesSeen(api, seen) {
  const missing = new Map();
  for (const key of api.describedStatuses()) {
    const [describedPath, status] = key.split(' ');
    if (kStatusesNotBroughtAbout.has(status) || seen.has(key)) continue;
    missing.set(describedPath, [...(missing.get(describedPath) ?? []), status]);
  }
  for (const describedPath of api.paths()) {
    check(`every described status of ${describedPath} is answered`,
      (missing.get(describedPath) ?? []).map((status) => `never saw ${status}`));
  }
}

async function checkBoard(api, marketBinary, boardBinary) {
  const directory = mkdtempSync(path.join(tmpdir(), 'corvane-board-api-'));
  const market = new ServiceProcess(marketBinary, directory);
  const abort = () => {
    market.killNow();
    for (const board of boards) board.killNow();
    rmSync(directory, { recursive: true, force: true });
  };
  process.once('exit', abort);
  const seen = new Set();
  try {
    await market.start();
    await createCoins(market.port);
    await checkWorkingMarket(api, boardBinary, market, directory, seen);
    await checkMarketsAway(api, boardBinary, directory, seen);
    checkStatusesSeen(api, seen);
  } finally {
    await market.stop();
    rmSync(directory, { recursive: true, force: true });
    process.removeListener('exit', abort);
  }
}

async function main() {
  const marketBinary = path.resolve(process.argv[2] ?? path.join(kRoot, 'build/plain/corvane_coin'));
  const boardBinary = path.resolve(process.argv[3] ?? path.join(kRoot, 'build/plain/board/corvane_board'));
  const descriptionFile = path.resolve(process.argv[4] ?? path.join(kRoot, 'docs/board-openapi.yaml'));
  await runChecks('board answers', kRunTimeoutMs, async () => {
    const api = new BoardDescription(descriptionFile);
    checkSchemas(api);
    checkOperations(api);
    await checkBoard(api, marketBinary, boardBinary);
  });
}

await main();
