// Checks the API description against itself, against the written reference
// and the README, and against the real service: the answer schemas refuse
// malformed answers; the reference's failure lists (docs/api.md) are the
// described ones, in the same order, and every answer that the README's first
// session shows is a described answer of its request's path;
// and every answer of a run of real requests (successes and failures of all
// nine paths) is one that the description allows, in the branch and member
// order that it gives.
//
// Usage: node tests/api/check_answers.mjs [BINARY] [DESCRIPTION] [README] [REFERENCE]
// Prints one line per failed check and a closing "answers: N passed, M failed".
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { isDeepStrictEqual } from 'node:util';

import { ApiDescription, describeErrors } from './api_description.mjs';
import { check, runChecks } from './check_report.mjs';
import { ServiceProcess, request } from './service_process.mjs';

const kRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const kRunTimeoutMs = 120_000;
const kPaths = [
  '/create', '/update', '/remove', '/view_coin', '/list_coins',
  '/register_user', '/buy', '/sell', '/view_wallet',
];
// The template that stands for every path outside the nine.
const kOtherPath = '/{path}';

// Coin files placed before start: a market-restricted coin, and one whose
// file name differs from its first line.
const kSeedFiles = {
  FLG: 'FLG\n100\n5\noperator-token\n1690000000\nA market-restricted coin',
  KEY: 'XYZW\n7\n3\nkey-token\n1690000001\nFile name and first line differ',
};


const q = encodeURIComponent;

// ---------------------------------------------------------------------------
// The schemas themselves: what they must accept and what they must refuse.

const goodCoin = {
  Abrv: 'ABC', Value: 400, Amount: 10, Signature: '3794e22659e8a155', Timestamp: 1700000000, Metadata: 'm',
};
const goodInfo = { Abrv: 'ABC', Value: 400, Amount: 10, Timestamp: 1700000000 };
const goodUser = { Name: 'buyer', PasswordHash: 'GpHWL3ymc5liWkNopqtdSjuqYHM=', Money: 1000, Coins: {} };
const without = (object, member) => Object.fromEntries(Object.entries(object).filter(([key]) => key !== member));

const kSchemaCases = [
  // [schema, document, accepted, what it shows]
  ['Coin', goodCoin, true, 'a whole coin record'],
  ['Coin', { ...goodCoin, Signature: 'operator-token' }, true, 'a signature read from a coin file'],
  ['Coin', { ...goodCoin, Value: -5, Amount: -3 }, true, 'negative price and stock'],
  ['Coin', without(goodCoin, 'Metadata'), false, 'a coin without Metadata'],
  ['Coin', { ...goodCoin, Owner: 'x' }, false, 'a coin with a member of no field'],
  ['Coin', { ...goodCoin, Value: '400' }, false, 'a price as a string'],
  ['Coin', { ...goodCoin, Amount: 1.5 }, false, 'a fractional stock'],
  ['IssuedCoin', goodCoin, true, 'an issued signature'],
  ['IssuedCoin', { ...goodCoin, Signature: '3794E22659E8A155' }, false, 'an upper-case signature'],
  ['IssuedCoin', { ...goodCoin, Signature: '3794e22659e8a15' }, false, 'a 15-digit signature'],
  ['IssuedCoin', { ...goodCoin, Extra: 1 }, false, 'an issued coin with a member of no field'],
  ['TradedCoin', { ...goodCoin, Signature: '' }, true, 'a withheld signature'],
  ['TradedCoin', goodCoin, false, 'a trade answer that shows the signature'],
  ['CoinInfo', goodInfo, true, 'the public view'],
  ['CoinInfo', { ...goodInfo, Signature: 'x' }, false, 'a public view with the signature'],
  ['Listing', {}, true, 'an empty market'],
  ['Listing', { ABC: goodInfo, KEY: { ...goodInfo, Abrv: 'XYZW' } }, true, 'a key other than its Abrv'],
  ['Listing', { ABC: goodCoin }, false, 'a listing that shows signature and metadata'],
  ['Listing', { ABCDEFG: goodInfo }, false, 'a 7-character key'],
  ['User', goodUser, true, 'a fresh user'],
  ['User', { ...goodUser, Money: -4000, Coins: { ABC: 0, FLG: 2 } }, true, 'holdings and a negative balance'],
  ['User', { ...goodUser, PasswordHash: 'GpHWL3ymc5liWkNopqtdSjuqYHM' }, false, 'a digest of 27 characters'],
  ['User', { ...goodUser, PasswordHash: 'GpHWL3ymc5liWkNopqtdSjuqYHN=' }, false, 'a digest of more than 20 bytes'],
  ['User', { ...goodUser, PasswordHash: '1a91d62f7ca67399625a43690ab5' }, false, 'a digest in hexadecimal'],
  ['User', { ...goodUser, Coins: { ABC: '2' } }, false, 'a share count as a string'],
  ['User', { ...goodUser, Coins: null }, false, 'holdings as null'],
  ['User', without(goodUser, 'Money'), false, 'a user without Money'],
  ['Failure', { failure: 'No signature is provided' }, true, 'a failure object'],
  ['Failure', { failure: 'x', detail: 1 }, false, 'a failure object of two members'],
  ['Failure', { failure: '' }, false, 'an empty failure message'],
  ['CreateFailure', { failure: 'No metadata is provided!' }, true, 'a message of /create'],
  ['CreateFailure', { failure: 'No signature is provided' }, false, 'a message of another path'],
  ['SellFailure', { failure: 'You dont have enough money to buy that coin!' }, false, 'a purchase message on /sell'],
  ['TradeAmountText', '2147483647', true, 'the largest amount'],
  ['TradeAmountText', '-2147483648', true, 'the smallest amount'],
  ['TradeAmountText', '+0002147483647', true, 'a sign and leading zeros'],
  ['TradeAmountText', '007', true, 'leading zeros'],
  ['TradeAmountText', '1999999999', true, 'ten digits below the bound'],
  ['TradeAmountText', '2147483648', false, 'one past the largest amount'],
  ['TradeAmountText', '-2147483649', false, 'one below the smallest amount'],
  ['TradeAmountText', '+2147483648', false, 'the smallest amount\'s digits with a plus sign'],
  ['TradeAmountText', '99999999999', false, 'eleven digits'],
  ['TradeAmountText', '2147483650', false, 'a larger number whose last digit is small'],
  ['TradeAmountText', '1.5', false, 'a fraction'],
  ['TradeAmountText', ' 7', false, 'a leading space'],
  ['TradeAmountText', '+', false, 'a lone sign'],
  ['TradeAmountText', '', false, 'an empty text'],
  ['NotFoundText', '404 page not found\n', true, 'the 404 body'],
  ['BadRequestText', '400 bad request\n', true, 'the 400 body'],
  ['HeaderTooLargeText', '431 request header fields too large\n', true, 'the 431 body'],
  ['UriTooLongText', '414 uri too long\n', true, 'the 414 body'],
  ['UriTooLongText', '414 uri too long', false, 'a 414 body without its line feed'],
  ['HeaderTooLargeText', '431 request header fields too large', false, 'a 431 body without its line feed'],
];

function checkSchemas(api) {
  for (const [name, document, accepted, what] of kSchemaCases) {
    const validate = api.component(name);
    const ok = validate(document);
    check(`schema ${name} ${accepted ? 'accepts' : 'refuses'} ${what}`, ok === accepted ? [] : [
      accepted ? `refused: ${describeErrors(validate.errors)}` : 'accepted',
    ]);
  }
  for (const answerPath of ['/buy', '/view_wallet', '/create']) {
    const { validate } = api.answer(answerPath);
    check(`answer of ${answerPath} refuses an empty object`, validate({}) ? ['accepted'] : []);
  }
  const described = api.allPaths().slice().sort();
  const expected = [...kPaths, kOtherPath].sort();
  check('the description holds exactly the nine paths and the other paths', isDeepStrictEqual(described, expected)
    ? [] : [`described: ${described.join(' ')}`]);
  for (const answerPath of kPaths) {
    const missing = [301, 400, 414, 431].filter((status) => !api.serverAnswer(answerPath, status));
    check(`${answerPath} describes the server's own answers`, missing.map((status) => `no ${status} answer`));
  }
}

// ---------------------------------------------------------------------------
// The reference: per request section ("### /path: ..."), its numbered list of
// quoted failure messages. The README: the first session, whose every answer is
// one that the description allows for the path of the request that printed it.

const kSessionHeading = '## A first session';

function requestSections(text) {
  const sections = new Map();
  let section = null;
  let item = null;
  const closeItem = () => {
    if (item !== null) section.failures.push(/^"(.*)"/.exec(item)?.[1] ?? item);
    item = null;
  };
  for (const line of text.split('\n')) {
    const heading = /^(#{1,3}) (\/\w+)?/.exec(line);
    if (heading) {
      if (section) closeItem();
      section = heading[1] === '###' && heading[2] ? { failures: [] } : null;
      if (section) sections.set(heading[2], section);
      continue;
    }
    if (!section) continue;
    if (/^\d+\. /.test(line)) {
      closeItem();
      item = line.replace(/^\d+\. /, '');
    } else if (item !== null && line.startsWith('   ')) {
      item += ` ${line.trim()}`;
    } else {
      closeItem();
    }
  }
  if (section) closeItem();
  return sections;
}

// The lines of the first fence of a language in the first session.
function sessionBlock(text, language) {
  const lines = text.split('\n');
  const start = lines.indexOf(kSessionHeading);
  if (start < 0) return [];
  const open = lines.findIndex((line, i) => i > start && line === '```' + language);
  if (open < 0) return [];
  const close = lines.findIndex((line, i) => i > open && line.startsWith('```'));
  return lines.slice(open + 1, close < 0 ? undefined : close);
}

// The path of each answer that the session prints, in order: a bare curl
// prints its answer; `name=$(curl ...)` keeps it for a later `echo "$name"`.
function sessionAnswerPaths(commands) {
  const kept = new Map();
  const paths = [];
  for (const line of commands) {
    const target = /curl [^"]*"\$base(\/\w+)/.exec(line)?.[1];
    const assigned = /^(\w+)=\$\(curl /.exec(line)?.[1];
    const echoed = /^echo "\$(\w+)"$/.exec(line)?.[1];
    if (target && assigned) kept.set(assigned, target);
    else if (target) paths.push(target);
    else if (echoed && kept.has(echoed)) paths.push(kept.get(echoed));
  }
  return paths;
}

function checkSession(api, text) {
  const paths = sessionAnswerPaths(sessionBlock(text, 'sh'));
  const answers = sessionBlock(text, 'text');
  check('README session shows one answer per printing request', paths.length > 0 && paths.length === answers.length
    ? [] : [`${paths.length} printing requests, ${answers.length} answers`]);
  check('README session shows an answer of every path', kPaths.filter((p) => !paths.includes(p)).map(
    (p) => `none of ${p}`));
  answers.forEach((answer, i) => {
    const answerPath = paths[i];
    if (!answerPath) return;
    let body;
    try {
      body = JSON.parse(answer);
    } catch (error) {
      check(`README session answer ${i + 1} is JSON`, [error.message]);
      return;
    }
    const described = api.answer(answerPath);
    const success = described.alternatives.find((name) => api.component(name)(body));
    const problems = described.validate(body) ? [] : [describeErrors(described.validate.errors)];
    if (success && !success.endsWith('Failure')) problems.push(...orderProblems(api, success, body));
    check(`README session answer ${i + 1} is a described answer of ${answerPath}`, problems);
  });
}

function checkReference(api, referenceFile) {
  const sections = requestSections(readFileSync(referenceFile, 'utf8'));
  const name = path.basename(referenceFile);
  for (const answerPath of kPaths) {
    const section = sections.get(answerPath);
    if (!section) {
      check(`${name} describes ${answerPath}`, ['no "### ' + answerPath + ':" section']);
      continue;
    }
    const described = api.answer(answerPath);
    const failure = described.alternatives.find((name) => name.endsWith('Failure'));
    const messages = failure ? api.failureMessages(failure) : [];
    check(`${name} lists the failures of ${answerPath} as described, in order`,
      isDeepStrictEqual(section.failures, messages) ? [] : [`${name}: ${JSON.stringify(section.failures)}`]);
  }
}

// ---------------------------------------------------------------------------
// The real service.

const state = {};
const credentials = 'username=buyer&password=secret';

// [method, path, query or function of the state, expectation]. An expectation
// is { failure: message } or { success: schema name, keep(body) }.
const kSteps = [
  ['GET', '/list_coins', '', { success: 'Listing' }],
  ['POST', '/list_coins', 'abrv=ABC', { success: 'Listing' }],

  ['GET', '/create', '', { failure: 'Abbreviation is not provided or not between 3 and 6 chars long!' }],
  ['GET', '/create', 'abrv=A%2FB&metadata=m&value=1&amt=1',
    { failure: 'Abbreviation is not provided or not between 3 and 6 chars long!' }],
  ['GET', '/create', 'abrv=FLG',
    { failure: 'This is a market restricted coin! Please use add_restricted_coin with the admin login!' }],
  ['GET', '/create', 'abrv=ABC', { failure: 'No metadata is provided!' }],
  ['GET', '/create', 'abrv=KEY&metadata=m&value=1&amt=1',
    { failure: 'Coin is already in our system! Please use the update feature instead.' }],
  ['GET', '/create', 'abrv=ABC&metadata=m', { failure: 'No initital value for coin provided!' }],
  ['GET', '/create', 'abrv=ABC&metadata=m&value=400', { failure: 'No initital amount for coin provided' }],
  ['POST', '/create', `abrv=ABC&metadata=${q('Hello <world> & more')}&value=400&amt=10`,
    { success: 'IssuedCoin', keep: (body) => { state.abcSignature = body.Signature; } }],
  ['GET', '/create', 'abrv=ZERO&metadata=none+left&value=5&amt=0',
    { success: 'IssuedCoin' }],
  ['GET', '/create', `abrv=${q('é€')}&metadata=${q('ü'.repeat(75))}&value=abc&amt=99999999999`,
    { success: 'IssuedCoin' }],

  ['GET', '/update', '', { failure: 'Abbreviation is not provided or not between 3 and 6 chars long!' }],
  ['GET', '/update', 'abrv=ABC', { failure: 'No metadata is provided!' }],
  ['GET', '/update', 'abrv=ABC&metadata=new', { failure: 'No signature is provided' }],
  ['GET', '/update', 'abrv=NOPE&metadata=new&signature=0123456789abcdef',
    { failure: 'Coin does not currently exist! Use create functionality instead.' }],
  ['GET', '/update', () => `abrv=ABC&metadata=new&signature=${state.abcSignature}0`,
    { failure: 'Provided signature does not match the current coin signature! Denied!' }],
  ['GET', '/update', () => `abrv=ABC&metadata=${q('x'.repeat(150))}&signature=${state.abcSignature}`,
    { success: 'IssuedCoin', keep: (body) => { state.oldSignature = state.abcSignature; state.abcSignature = body.Signature; } }],
  ['GET', '/update', 'abrv=KEY&metadata=renamed&signature=key-token', { success: 'IssuedCoin' }],

  ['GET', '/view_coin', '', { failure: 'Abbreviation is not provided or not between 3 and 6 chars long!' }],
  ['GET', '/view_coin', 'abrv=ABC', { failure: 'No signature is provided' }],
  ['GET', '/view_coin', 'abrv=NOPE&signature=x', { failure: 'Coin is not in our system!' }],
  ['GET', '/view_coin', () => `abrv=ABC&signature=${state.oldSignature}`,
    { failure: "Signature provided does not match the requested coin's signature! Denied!" }],
  ['GET', '/view_coin', () => `abrv=ABC&signature=${state.abcSignature}`, { success: 'Coin' }],
  ['GET', '/view_coin', 'abrv=FLG&signature=operator-token', { success: 'Coin' }],

  ['GET', '/register_user', '', { failure: 'Username is not provided!' }],
  ['GET', '/register_user', 'username=buyer', { failure: 'No password is provided!' }],
  ['GET', '/register_user', credentials, { success: 'User' }],
  ['GET', '/register_user', 'username=buyer&password=other', { failure: 'This user is already registered!' }],
  ['PUT', '/register_user', 'username=ops&password=secret', { success: 'User' }],

  ['GET', '/view_wallet', '',
    { failure: 'Name is not provided! Note: this operation requires a valid username and password for operation.' }],
  ['GET', '/view_wallet', 'username=buyer',
    { failure: 'No password is provided! Note: this operation requires a valid username and password for operation.' }],
  ['GET', '/view_wallet', 'username=payer&password=secret',
    { failure: 'This user is not registered! Please use the registration request!' }],
  ['GET', '/view_wallet', 'username=buyer&password=Secret',
    { failure: 'You did not provide the right password for this user! Access denied.' }],
  ['GET', '/view_wallet', credentials, { success: 'User' }],

  ['GET', '/buy', '', { failure: 'Abbreviation is not provided or not between 3 and 6 chars long!' }],
  ['GET', '/buy', 'abrv=ABC',
    { failure: 'Name is not provided! Note: this operation requires a valid username and password for operation.' }],
  ['GET', '/buy', 'abrv=ABC&username=buyer',
    { failure: 'No password is provided! Note: this operation requires a valid username and password for operation.' }],
  ['GET', '/buy', `abrv=ABC&${credentials}`, { failure: 'No amount is provided!' }],
  ['GET', '/buy', `abrv=ABC&${credentials}&amt=1.5`, { failure: 'Not a valid amount (not an int)!' }],
  ['GET', '/buy', `abrv=NOPE&${credentials}&amt=1`, { failure: 'This coin does not exist!' }],
  ['GET', '/buy', 'abrv=ABC&username=payer&password=secret&amt=1',
    { failure: 'This user is not registered! Please use the registration request!' }],
  ['GET', '/buy', 'abrv=ABC&username=buyer&password=wrong&amt=1',
    { failure: 'You did not provide the right password for this user! Access denied.' }],
  ['GET', '/buy', `abrv=ZERO&${credentials}&amt=1`, { failure: 'There is no more shares left in this coin, sorry!' }],
  ['GET', '/buy', `abrv=ABC&${credentials}&amt=0`, { failure: 'That is not a valid amount!' }],
  ['GET', '/buy', `abrv=ABC&${credentials}&amt=3`, { failure: 'You dont have enough money to buy that coin!' }],
  ['GET', '/buy', `abrv=ABC&${credentials}&amt=%2B2`, { success: 'TradedCoin' }],
  ['GET', '/buy', `abrv=FLG&${credentials}&amt=1`, { success: 'TradedCoin' }],

  ['GET', '/sell', '', { failure: 'Abbreviation is not provided or not between 3 and 6 chars long!' }],
  ['GET', '/sell', 'abrv=ABC',
    { failure: 'Name is not provided! Note: this operation requires a valid username and password for operation.' }],
  ['GET', '/sell', 'abrv=ABC&username=buyer',
    { failure: 'No password is provided! Note: this operation requires a valid username and password for operation.' }],
  ['GET', '/sell', `abrv=ABC&${credentials}`, { failure: 'No amount is provided!' }],
  ['GET', '/sell', `abrv=ABC&${credentials}&amt=x`, { failure: 'Not a valid amount (not an int)!' }],
  ['GET', '/sell', `abrv=NOPE&${credentials}&amt=1`, { failure: 'This coin does not exist!' }],
  ['GET', '/sell', 'abrv=ABC&username=payer&password=secret&amt=1',
    { failure: 'This user is not registered! Please use the registration request!' }],
  ['GET', '/sell', 'abrv=ABC&username=buyer&password=wrong&amt=1',
    { failure: 'You did not provide the right password for this user! Access denied.' }],
  ['GET', '/sell', `abrv=ABC&${credentials}&amt=-3`, { failure: 'That is not a valid amount!' }],
  ['GET', '/sell', `abrv=ABC&${credentials}&amt=5`, { failure: 'You dont have enough coins to meet that sell amount!' }],
  ['GET', '/sell', `abrv=ABC&${credentials}&amt=1`, { success: 'TradedCoin' }],

  ['DELETE', '/view_wallet', credentials, { success: 'User' }],

  ['GET', '/remove', '', { failure: 'Abbreviation is not provided or not between 3 and 6 chars long!' }],
  ['GET', '/remove', 'abrv=ABC', { failure: 'No signature is provided' }],
  ['GET', '/remove', 'abrv=NOPE&signature=x', { failure: 'Coin is not in our system!' }],
  ['GET', '/remove', () => `abrv=ABC&signature=${state.oldSignature}`,
    { failure: "Signature provided does not match the requested coin's signature! Denied!" }],
  ['GET', '/remove', () => `abrv=ABC&signature=${state.abcSignature}`, { success: 'Coin' }],
  ['GET', '/view_coin', () => `abrv=ABC&signature=${state.abcSignature}`, { failure: 'Coin is not in our system!' }],

  ['GET', '/list_coins', '', { success: 'Listing' }],
];

// The server's own answers: [method, target, described path, status,
// expected Location or null].
const kServerSteps = [
  ['GET', '/nope', kOtherPath, 404, null],
  ['GET', '/list_coins/', kOtherPath, 404, null],
  ['POST', '/List_coins', kOtherPath, 404, null],
  ['GET', '//list_coins?x=1', '/list_coins', 301, '/list_coins?x=1'],
  ['GET', '/./buy?abrv=ABC&amt=1', '/buy', 301, '/buy?abrv=ABC&amt=1'],
  ['GET', 'nope', kOtherPath, 400, null],
];

// Problems with one answer of the server itself against the description.
function serverAnswerProblems(api, answerPath, status, location, answer) {
  const described = api.serverAnswer(answerPath, status);
  if (!described) return [`no ${status} answer described for ${answerPath}`];
  const problems = [];
  if (answer.status !== status) problems.push(`status ${answer.status}, expected ${status}`);
  for (const header of described.headers) {
    if (answer.headers[header.toLowerCase()] === undefined) problems.push(`no ${header} header`);
  }
  if (location !== null && answer.headers.location !== location) {
    problems.push(`Location ${answer.headers.location}, expected ${location}`);
  }
  if (described.bodies.size === 0) {
    if (answer.body !== '') problems.push(`a body where none is described: ${JSON.stringify(answer.body)}`);
    return problems;
  }
  const mediaType = (answer.headers['content-type'] ?? '').split(';')[0].trim();
  const validate = described.bodies.get(mediaType);
  if (!validate) return [...problems, `content type ${answer.headers['content-type']}`];
  if (!validate(answer.body)) problems.push(`body ${JSON.stringify(answer.body)}: ${describeErrors(validate.errors)}`);
  return problems;
}

const byteOrder = (a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b));

function isInByteOrder(keys) {
  return keys.every((key, i) => i === 0 || byteOrder(keys[i - 1], key) < 0);
}

// Problems with the member order of a success answer, as the description gives it.
function orderProblems(api, schema, body) {
  const problems = [];
  const expectOrder = (object, name, where) => {
    const order = api.memberOrder(name);
    if (!isDeepStrictEqual(Object.keys(object), order)) {
      problems.push(`${where} members ${Object.keys(object).join(',')}, described ${order.join(',')}`);
    }
  };
  if (schema === 'Listing') {
    if (!isInByteOrder(Object.keys(body))) problems.push('listing keys not in ascending byte order');
    for (const [key, info] of Object.entries(body)) expectOrder(info, 'CoinInfo', `listing ${key}`);
  } else {
    expectOrder(body, schema, 'record');
    if (schema === 'User' && !isInByteOrder(Object.keys(body.Coins))) problems.push('holdings not in byte order');
  }
  return problems;
}

// Problems with one real answer of the service against the description.
function answerProblems(api, answerPath, expectation, answer, seen) {
  const described = api.answer(answerPath);
  const problems = [];
  if (answer.status !== 200) problems.push(`status ${answer.status}`);
  const contentType = answer.headers['content-type'];
  if (!described.contentTypes.includes(contentType)) problems.push(`content type ${contentType}`);
  for (const { name, value } of described.headers) {
    const got = answer.headers[name.toLowerCase()];
    if (got === undefined || (value !== undefined && got !== value)) problems.push(`${name} ${got}, described ${value}`);
  }
  if (!answer.body.endsWith('\n') || answer.body.endsWith('\n\n')) problems.push('body does not end in one line feed');
  let body;
  try {
    body = JSON.parse(answer.body);
  } catch (error) {
    return [...problems, `body is no JSON: ${error.message}`];
  }
  if (!described.validate(body)) problems.push(`not described: ${describeErrors(described.validate.errors)}`);
  if (expectation.failure !== undefined) {
    if (!isDeepStrictEqual(body, { failure: expectation.failure })) {
      problems.push(`expected failure "${expectation.failure}", got ${answer.body.trim()}`);
    }
    seen.add(`${answerPath} ${body.failure}`);
    return problems;
  }
  const schema = expectation.success;
  if (!described.alternatives.includes(schema)) problems.push(`${schema} is not an answer of ${answerPath}`);
  const validate = api.component(schema);
  if (!validate(body)) {
    problems.push(`not a ${schema}: ${describeErrors(validate.errors)} in ${answer.body.trim()}`);
    return problems;
  }
  problems.push(...orderProblems(api, schema, body));
  expectation.keep?.(body);
  return problems;
}

// Every failure message that the description lists for a path is one that
// the run has seen the service answer on that path.
function checkMessagesReached(api, seen) {
  for (const answerPath of api.paths()) {
    const failure = api.answer(answerPath).alternatives.find((name) => name.endsWith('Failure'));
    if (!failure) continue;
    const missing = api.failureMessages(failure).filter((message) => !seen.has(`${answerPath} ${message}`));
    check(`every described failure of ${answerPath} is answered`, missing.map((message) => `never saw "${message}"`));
  }
}

async function checkService(api, binary) {
  const market = mkdtempSync(path.join(tmpdir(), 'corvane-api-'));
  const service = new ServiceProcess(binary, market);
  const abort = () => {
    service.killNow();
    rmSync(market, { recursive: true, force: true });
  };
  process.once('exit', abort);
  try {
    for (const [name, content] of Object.entries(kSeedFiles)) writeFileSync(path.join(market, name), content);
    const port = await service.start();
    const seen = new Set();
    for (const [method, answerPath, query, expectation] of kSteps) {
      const queryText = typeof query === 'function' ? query() : query;
      const target = queryText ? `${answerPath}?${queryText}` : answerPath;
      let problems;
      try {
        problems = answerProblems(api, answerPath, expectation, await request(port, method, target), seen);
      } catch (error) {
        problems = [error.message];
      }
      check(`${method} ${target}`, problems);
    }
    checkMessagesReached(api, seen);
    for (const [method, target, answerPath, status, location] of kServerSteps) {
      let problems;
      try {
        problems = serverAnswerProblems(api, answerPath, status, location, await request(port, method, target));
      } catch (error) {
        problems = [error.message];
      }
      check(`${method} ${target} answers as ${answerPath} ${status}`, problems);
    }
  } finally {
    await service.stop();
    rmSync(market, { recursive: true, force: true });
    process.removeListener('exit', abort);
  }
}

async function main() {
  const binary = path.resolve(process.argv[2] ?? path.join(kRoot, 'build/plain/corvane_coin'));
  const descriptionFile = path.resolve(process.argv[3] ?? path.join(kRoot, 'docs/openapi.yaml'));
  const readmeFile = path.resolve(process.argv[4] ?? path.join(kRoot, 'README.md'));
  const referenceFile = path.resolve(process.argv[5] ?? path.join(kRoot, 'docs/api.md'));
  await runChecks('answers', kRunTimeoutMs, async () => {
    const api = new ApiDescription(descriptionFile);
    checkSchemas(api);
    checkReference(api, referenceFile);
    checkSession(api, readFileSync(readmeFile, 'utf8'));
    await checkService(api, binary);
  });
}

await main();
