// The count and report of a run of checks: one line per failed check, and a
// closing "LABEL: N passed, M failed" whatever ends the run (its checks done,
// an error, its time bound or a signal).
let passed = 0;
let failed = 0;

// Counts one check, which failed when it found problems, and reports those.
export function check(name, problems) {
  if (problems.length === 0) {
    ++passed;
    return;
  }
  ++failed;
  console.log(`FAIL ${name}: ${problems.join('; ')}`);
}

// Runs the checks of body within timeoutMs, reports the count under label
// and sets the exit status: 0 when every check passed.
export async function runChecks(label, timeoutMs, body) {
  const timer = setTimeout(() => {
    console.log(`FAIL the run took longer than ${timeoutMs} ms`);
    console.log(`${label}: ${passed} passed, ${failed + 1} failed`);
    process.exit(1);
  }, timeoutMs);
  for (const signal of ['SIGINT', 'SIGTERM']) process.once(signal, () => process.exit(1));
  try {
    await body();
  } catch (error) {
    check('the run', [error.message]);
  }
  clearTimeout(timer);
  console.log(`${label}: ${passed} passed, ${failed} failed`);
  process.exitCode = failed === 0 ? 0 : 1;
}
