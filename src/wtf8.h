// WTF-8: UTF-8 generalized so that it carries any sequence of 16-bit units,
// including unpaired UTF-16 surrogates, which Windows file names may hold.
// A pair of surrogates is written as the one 4-byte character it stands
// for, a lone one as the 3-byte form UTF-8 would give its code point; so
// every UTF-16 string has exactly one WTF-8 form, and valid UTF-16 gives
// plain UTF-8.
#ifndef TEXTMORPH_WTF8_H_
#define TEXTMORPH_WTF8_H_

#include <cstddef>
#include <cstdint>
#include <string>

// Never fails: every sequence of units has a form.
std::string wtf8FromUtf16(const char16_t* units, size_t count);

// The units text stands for. False when text is no WTF-8: a byte that
// starts no character, a cut or overlong sequence, a code point past
// U+10FFFF, or a lead surrogate followed by a trail one, which WTF-8
// writes as one 4-byte character. Each such byte then becomes U+FFFD, so
// that *units never names a file the text did not name.
bool utf16FromWtf8(const std::string& text, std::u16string* units);

// The code point of the character at text[*at], lone surrogates included,
// moving *at past it; false, with *at moved past one byte, where no
// character starts there.
bool nextWtf8Character(const std::string& text, size_t* at, uint32_t* code);

#endif  // TEXTMORPH_WTF8_H_
