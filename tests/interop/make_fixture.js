// Writes fixtures/anki-apkg-export.apkg with another program's writer, the npm package
// anki-apkg-export (legacy form). The result is committed, so the tests need no Node.js.
// To make it again:
//   npm install --prefix /tmp/apkg anki-apkg-export@4.0.3
//   NODE_PATH=/tmp/apkg/node_modules node tests/interop/make_fixture.js
const fs = require('fs');
const path = require('path');
const AnkiExport = require('anki-apkg-export').default;

const deck = new AnkiExport('Fixture deck');
// A one-pixel PNG.
const png = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');
deck.addMedia('dot.png', png);
deck.addCard('A picture <img src="dot.png" />', 'a dot');
deck.addCard('Euler \\(e^{i\\pi}\\)', 'minus one', { tags: ['maths'] });

deck.save().then((zip) => {
  fs.writeFileSync(path.join(__dirname, 'fixtures', 'anki-apkg-export.apkg'), zip, 'binary');
});
