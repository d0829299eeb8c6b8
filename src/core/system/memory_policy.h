#pragma once

// Deck-sized buffers (a deck file while it is read and parsed, a write's
// snapshot and JSON text) are allocated again and again. Keeping freed memory
// in the heap lets the next one reuse it instead of touching fresh pages,
// which costs more than the work itself on large collections. Up to `keptBytes`
// of freed memory stay in the heap.
void keepFreedMemoryForReuse(int keptBytes = 1 << 30);
// Hands the kept memory back, e.g. once start-up has read every deck.
void releaseFreedMemory();
