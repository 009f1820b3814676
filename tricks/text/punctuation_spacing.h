// Punctuation spacing: a space put before closing punctuation that ends a word and is followed by more punctuation or a blank.
#pragma once

struct StreamBuffer;

// Consumes `text` and returns the spaced text.
StreamBuffer* spacePunctuation(StreamBuffer* text);
// Consumes `spaced` and returns the text with exactly the inserted spaces removed.
StreamBuffer* unspacePunctuation(StreamBuffer* spaced);
