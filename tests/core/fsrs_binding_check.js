// Asks fsrs-rs, through its Node binding, for the memory after each step. Reads
// [[stability, difficulty, days since the last review, grade], ...] as JSON on stdin,
// stability 0 for a card never reviewed, and prints [[stability, difficulty], ...].
const { FSRSBinding, BindingMemoryState } = require('@open-spaced-repetition/binding');

const fsrs = new FSRSBinding();
const steps = JSON.parse(require('fs').readFileSync(0, 'utf8'));
const names = [null, 'again', 'hard', 'good', 'easy'];
const results = steps.map(([stability, difficulty, days, grade]) => {
  const memory = stability > 0 ? new BindingMemoryState(stability, difficulty) : null;
  const next = fsrs.nextStates(memory, 0.9, days)[names[grade]].memory;
  return [next.stability, next.difficulty];
});
process.stdout.write(JSON.stringify(results));
