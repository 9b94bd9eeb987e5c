// Requests from the page to its board: JSON answers within a time limit, failures as values.

const kRequestTimeoutMs = 8000;

// { ok, status, body }: status 0 when the board could not be reached or took too long, body null
// when the answer was no JSON.
export async function getJson(url, options) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), kRequestTimeoutMs);
  try {
    const answer = await fetch(url, { cache: "no-store", credentials: "same-origin", signal: controller.signal, ...options });
    let body = null;
    try { body = await answer.json(); } catch { body = null; }
    return { ok: answer.ok, status: answer.status, body };
  } catch {
    return { ok: false, status: 0, body: null };
  } finally {
    clearTimeout(timer);
  }
}

// The board's own error text of an answer, or the fallback.
export function errorText(body, fallback) {
  return body && typeof body.error === "string" ? body.error : fallback;
}
