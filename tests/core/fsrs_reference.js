// Replays review histories through the published FSRS scheduler. Reads
// [{start, reviews: [[grade, time], ...]}, ...] as JSON on stdin (times in ms since
// the epoch) and prints, for every review, the card after it:
// [due, stability, difficulty, state, step, interval days, reps, lapses, retrievability
// just before the review].
const { fsrs, createEmptyCard } = require('ts-fsrs');

const scheduler = fsrs({ enable_fuzz: false });
const histories = JSON.parse(require('fs').readFileSync(0, 'utf8'));
const results = histories.map(({ start, reviews }) => {
  let card = createEmptyCard(new Date(start));
  return reviews.map(([grade, time]) => {
    const now = new Date(time);
    const recall = scheduler.get_retrievability(card, now, false);
    card = scheduler.next(card, now, grade).card;
    return [card.due.getTime(), card.stability, card.difficulty, card.state, card.learning_steps,
      card.scheduled_days, card.reps, card.lapses, recall];
  });
});
process.stdout.write(JSON.stringify(results));
