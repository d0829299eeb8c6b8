// Writes fsrs_histories.json.z, the published scheduler's answer for every review of
// random review histories, which test_fsrs replays without Node. Run it again only to
// follow a new release of the published scheduler (6.0.1 asks for Node.js 24 but its
// FSRS-6 scheduler runs on 20):
//   npm install --prefix /tmp/ref ts-fsrs@6.0.1
//   NODE_PATH=/tmp/ref/node_modules node tests/core/make_fsrs_histories.js tests/core/fsrs_histories.json.z
// The file is zlib data behind a 4-byte big-endian length, as qUncompress reads it. It
// holds {reference, groups: [{name, histories: [{start, reviews: [[grade, time, due,
// stability, difficulty, state, step, interval days, reps, lapses, retrievability just
// before the review], ...]}]}]}.
const fs = require('fs');
const zlib = require('zlib');
const { fsrs, createEmptyCard, FSRSVersion } = require('ts-fsrs');

const version = FSRSVersion.match(/\d+\.\d+\.\d+/)[0];

// mulberry32: the same histories on every run.
let seed = 20240611;
function random32() {
  seed = (seed + 0x6d2b79f5) | 0;
  let t = seed;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return (t ^ (t >>> 14)) >>> 0;
}
const uniform = () => (random32() * 2 ** 21 + (random32() >>> 11)) / 2 ** 53;
const between = (low, high) => low + Math.floor(uniform() * (high - low + 1));
const pick = (weights) => {
  let x = uniform() * weights.reduce((a, b) => a + b, 0);
  for (let i = 0; i < weights.length; ++i) {
    if ((x -= weights[i]) < 0 && weights[i] > 0) return i;
  }
  return weights.findLastIndex((w) => w > 0);
};

const minute = 60000;
const day = 86400000;

// Review times follow the card's own schedule: minutes after the last answer, around
// its due time (well early to well late), days later, or years later.
function nextTime(delay, card, last) {
  switch (delay) {
    case 0:
      return last + between(0, 180 * minute);
    case 1:
      if (card.last_review) {
        const share = 0.05 + uniform() * 2.95;
        return Math.max(last, card.last_review.getTime() + Math.floor((card.due - card.last_review) * share));
      }
      return last + between(0, 20 * minute);
    case 2:
      return last + between(day, 90 * day);
    default:
      return last + between(365 * day, 25 * 365 * day);
  }
}

// [name, histories, reviews each, weights of again/hard/good/easy, weights of
// minutes/around due/days/years]
const groups = [
  ['first review, again', 1, 1, [1, 0, 0, 0], [1, 0, 0, 0]],
  ['first review, hard', 1, 1, [0, 1, 0, 0], [1, 0, 0, 0]],
  ['first review, good', 1, 1, [0, 0, 1, 0], [1, 0, 0, 0]],
  ['first review, easy', 1, 1, [0, 0, 0, 1], [1, 0, 0, 0]],
  ['same day', 400, 20, [1, 1, 1, 1], [8, 1, 1, 0]],
  ['learning on later days', 400, 8, [2, 2, 3, 0], [1, 0, 2, 0]],
  ['relearning', 400, 16, [4, 1, 3, 1], [3, 3, 1, 0]],
  ['early and late', 400, 20, [1, 1, 2, 1], [1, 8, 0, 0]],
  ['long gaps', 300, 12, [1, 1, 1, 1], [2, 2, 2, 3]],
  ['mostly easy', 200, 25, [1, 1, 2, 12], [1, 4, 1, 1]],
];

const scheduler = fsrs({ enable_fuzz: false });
const out = { reference: `ts-fsrs@${version}`, groups: [] };
let steps = 0;
for (const [name, count, length, grades, delays] of groups) {
  const histories = [];
  for (let h = 0; h < count; ++h) {
    // 1990 to 2040, at any millisecond.
    const start = between(631152000000, 2208988800000);
    let card = createEmptyCard(new Date(start));
    let time = start;
    const reviews = [];
    for (let i = 0; i < length; ++i) {
      time = nextTime(pick(delays), card, time);
      const grade = pick(grades) + 1;
      const now = new Date(time);
      const recall = scheduler.get_retrievability
        ? scheduler.get_retrievability(card, now, false) : scheduler.retrievability(card, now);
      card = scheduler.next(card, now, grade).card;
      reviews.push([grade, time, card.due.getTime(), card.stability, card.difficulty, card.state,
        card.learning_steps, card.scheduled_days, card.reps, card.lapses, recall]);
    }
    steps += reviews.length;
    histories.push({ start, reviews });
  }
  out.groups.push({ name, histories });
}

const json = Buffer.from(JSON.stringify(out));
const length = Buffer.alloc(4);
length.writeUInt32BE(json.length);
fs.writeFileSync(process.argv[2], Buffer.concat([length, zlib.deflateSync(json, { level: 9 })]));
process.stderr.write(`${out.reference}: ${steps} reviews, ${json.length} bytes of JSON\n`);
