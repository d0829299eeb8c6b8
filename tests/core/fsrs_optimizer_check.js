// Fits the weights with fsrs-rs, through its Node binding. Reads JSON on stdin:
// {"items": [[[grade, days since the answer before], ...], ...]}, one item per predicted
// answer with the answers before it, in the order given; prints
// {"weights": [21 numbers] or null, "error": text, "ms": time spent fitting}.
const { computeParameters, FSRSBindingItem, FSRSBindingReview } = require('@open-spaced-repetition/binding');

(async () => {
  const input = JSON.parse(require('fs').readFileSync(0, 'utf8'));
  const items = input.items.map(
    (reviews) => new FSRSBindingItem(reviews.map(([grade, days]) => new FSRSBindingReview(grade, days))));
  const start = process.hrtime.bigint();
  let weights = null;
  let error = '';
  try {
    weights = await computeParameters(items, { enableShortTerm: true });
  } catch (e) {
    error = String(e);
  }
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  process.stdout.write(JSON.stringify({ weights, error, ms }));
})();
