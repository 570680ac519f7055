#include "wtf8.h"

#include <cstdint>

namespace {

bool isLead(uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isTrail(uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

void append(uint32_t code, std::string* out) {
  if (code < 0x80) {
    out->push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code >> 6)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (code >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

}  // namespace

bool nextWtf8Character(const std::string& text, size_t* at, uint32_t* code) {
  const auto byte = [&](size_t i) {
    return static_cast<unsigned char>(text[i]);
  };
  const unsigned char first = byte(*at);
  size_t length;
  uint32_t least;
  if (first < 0x80) {
    *code = first;
    ++*at;
    return true;
  } else if (first >= 0xC2 && first <= 0xDF) {
    length = 2, least = 0x80, *code = first & 0x1F;
  } else if (first >= 0xE0 && first <= 0xEF) {
    length = 3, least = 0x800, *code = first & 0x0F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    length = 4, least = 0x10000, *code = first & 0x07;
  } else {
    ++*at;
    return false;
  }
  if (text.size() - *at < length) {
    ++*at;
    return false;
  }
  for (size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(*at + i);
    if ((next & 0xC0) != 0x80) {
      ++*at;
      return false;
    }
    *code = (*code << 6) | (next & 0x3F);
  }
  if (*code < least || *code > 0x10FFFF) {
    ++*at;
    return false;
  }
  *at += length;
  return true;
}

std::string wtf8FromUtf16(const char16_t* units, size_t count) {
  std::string out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const uint32_t unit = units[i];
    if (isLead(unit) && i + 1 < count && isTrail(units[i + 1])) {
      append(0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00u),
             &out);
      ++i;
    } else {
      append(unit, &out);
    }
  }
  return out;
}

bool utf16FromWtf8(const std::string& text, std::u16string* units) {
  units->clear();
  units->reserve(text.size());
  bool valid = true;
  bool afterLead = false;  // the last character was a lone lead surrogate
  for (size_t at = 0; at < text.size();) {
    uint32_t code;
    const size_t start = at;
    if (!nextWtf8Character(text, &at, &code)) {
      units->push_back(u'\uFFFD');
      valid = false;
      afterLead = false;
      continue;
    }
    if (afterLead && isTrail(code)) {
      // Two units one 4-byte character should have carried.
      at = start + 1;
      units->push_back(u'\uFFFD');
      valid = false;
      afterLead = false;
      continue;
    }
    afterLead = isLead(code);
    if (code >= 0x10000) {
      units->push_back(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
      units->push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    } else {
      units->push_back(static_cast<char16_t>(code));
    }
  }
  return valid;
}
