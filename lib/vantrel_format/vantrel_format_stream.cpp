/*
 * Parses "Key: value" lines from a stream in small chunks. A lookup collects the text before each
 * colon until it equals the wanted key, steps onto the value, then reads either the whole rest of
 * the line or a counted run of tokens converted one by one. Since chunks read ahead, each helper
 * seeks back to the first byte it did not use, and the stream position is the only state passed
 * between them. Values end on the line break, which the next search needs to see.
 */
#include "vantrel_format_stream.h"

#include <strings.h>

#include "core/check.h"
#include "hex.h"
#include "strint.h"

namespace {

// Any size works for the parsing, as keys and tokens may span chunks; it only trades stack against
// the number of reads.
const size_t kChunk = 32;

// Puts the stream back on the first byte not consumed from the chunk just read.
void unread(Stream* stream, size_t chunk_size, size_t consumed) {
    // chunk_size must be the count really read, not kChunk: with 20 bytes read and 5 consumed, the
    // stream moves back 15.
    stream_seek(stream, -static_cast<int32_t>(chunk_size - consumed), StreamOffsetFromCurrent);
}

// Reads up to the next ":" that may end a key, collecting the key. False at the end.
bool find_key_colon(Stream* stream, ToviString* key) {
    tovi_string_reset(key);
    bool at_line_start = true;
    bool collecting = true;
    uint8_t buffer[kChunk];
    for(;;) {
        size_t got = stream_read(stream, buffer, kChunk);
        if(got == 0) return false;
        for(size_t i = 0; i < got; i++) {
            char c = static_cast<char>(buffer[i]);
            if(c == '\n') {
                // Text on a line without a colon is dropped here and never joins the next key.
                tovi_string_reset(key);
                at_line_start = true;
                collecting = true;
            } else if(c == '\r') {
                // A carriage return neither enters a key nor ends the line start, so both line-end
                // styles give the same keys.
                continue;
            } else if(c == '#' && at_line_start) {
                // Only a "#" in the first column makes a comment; further on it is an ordinary key
                // character.
                at_line_start = false;
                collecting = false;
            } else if(c == ':') {
                // A colon in the first column has no key before it, and after the first colon
                // collecting is off, so "Path: a:b" offers only "Path" as a key.
                if(!at_line_start && collecting) {
                    unread(stream, got, i);
                    return true;
                }
                tovi_string_reset(key);
                at_line_start = false;
                collecting = false;
            } else {
                if(collecting) tovi_string_push_back(key, c);
                at_line_start = false;
            }
        }
    }
}

// Takes the rest of the line with its inner and trailing spaces, less carriage returns. The target
// is emptied first, so a line without text returns false and leaves it empty.
bool read_string_value(Stream* stream, ToviString* data) {
    tovi_string_reset(data);
    uint8_t buffer[kChunk];
    for(;;) {
        size_t got = stream_read(stream, buffer, kChunk);
        if(got == 0) break;
        for(size_t i = 0; i < got; i++) {
            char c = static_cast<char>(buffer[i]);
            if(c == '\n') {
                unread(stream, got, i);
                return !tovi_string_empty(data);
            }
            if(c != '\r') tovi_string_push_back(data, c);
        }
    }
    return !tovi_string_empty(data);
}

// Writes element index of an array whose type the caller must match to the value type. Hex uses
// the first two characters of the token. A bool token other than "true", in any letter case, is
// stored as false and still succeeds.
bool convert(const ToviString* token, VantrelStreamValue type, void* data, uint16_t index) {
    const char* text = tovi_string_get_cstr(token);
    size_t size = tovi_string_size(token);
    switch(type) {
    case VantrelStreamValueHex:
        return size >= 2 && hex_char_to_uint8(text[0], text[1], &static_cast<uint8_t*>(data)[index]);
    case VantrelStreamValueInt32:
        return strint_to_int32(text, nullptr, &static_cast<int32_t*>(data)[index], 10) == StrintParseNoError;
    case VantrelStreamValueUint32:
        return strint_to_uint32(text, nullptr, &static_cast<uint32_t*>(data)[index], 10) == StrintParseNoError;
    case VantrelStreamValueHexUint64:
        return size >= 16 && hex_chars_to_uint64(text, &static_cast<uint64_t*>(data)[index]);
    case VantrelStreamValueBool:
        static_cast<bool*>(data)[index] = strcasecmp(text, "true") == 0;
        return true;
    default:
        tovi_crash("Unknown VF type");
    }
}

} // namespace

bool vantrel_format_stream_is_space(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

bool vantrel_format_stream_seek_to_key(Stream* stream, const char* key, bool strict_mode) {
    ToviString* read_key = tovi_string_alloc();
    bool found = false;
    // Each round starts as at a line start; after a mismatch the stream stands on the
    // ":" of that line, which then counts as keyless.
    while(!stream_eof(stream)) {
        if(!find_key_colon(stream, read_key)) break;
        if(tovi_string_cmp_str(read_key, key) == 0) {
            // Skips the colon and one separator character, so exactly one space belongs between
            // colon and value.
            found = stream_seek(stream, 2, StreamOffsetFromCurrent);
            break;
        }
        // Strict mode accepts only the next key. Otherwise the search for an absent key runs to
        // the end of the stream, and later lookups start from there.
        if(strict_mode) break;
    }
    tovi_string_free(read_key);
    return found;
}

// Reads past trailing blanks before it returns, so that last is right even for "02  " at a line
// end. For "01 02" the first call gives "01" with last false, the second "02" with last true. On a
// false result last is not written.
bool vantrel_format_stream_read_value(Stream* stream, ToviString* value, bool* last) {
    enum { LeadingSpace, ReadValue, TrailingSpace } state = LeadingSpace;
    tovi_string_reset(value);
    uint8_t buffer[kChunk];
    for(;;) {
        size_t got = stream_read(stream, buffer, kChunk);
        if(got == 0) {
            if(state == LeadingSpace) return false;
            if(!stream_eof(stream)) return false;
            *last = true;
            return true;
        }
        for(size_t i = 0; i < got; i++) {
            char c = static_cast<char>(buffer[i]);
            switch(state) {
            case LeadingSpace:
                if(vantrel_format_stream_is_space(c)) break;
                if(c == '\n') {
                    // The line break is given back, so a further call fails again instead of
                    // running into the next line.
                    unread(stream, got, i);
                    return false;
                }
                tovi_string_push_back(value, c);
                state = ReadValue;
                break;
            case ReadValue:
                if(vantrel_format_stream_is_space(c)) {
                    state = TrailingSpace;
                } else if(c == '\n') {
                    unread(stream, got, i);
                    *last = true;
                    return true;
                } else {
                    tovi_string_push_back(value, c);
                }
                break;
            case TrailingSpace:
                if(vantrel_format_stream_is_space(c)) break;
                unread(stream, got, i);
                *last = (c == '\n');
                return true;
            }
        }
    }
}

bool vantrel_format_stream_read_value_line(Stream* stream, const char* key, VantrelStreamValue type, void* data,
                                           uint16_t data_size, bool strict_mode) {
    bool known = type == VantrelStreamValueStr || type == VantrelStreamValueHex || type == VantrelStreamValueInt32 ||
                 type == VantrelStreamValueUint32 || type == VantrelStreamValueHexUint64 ||
                 type == VantrelStreamValueBool;
    // Rejects the Ignore and Float types before the stream moves; convert has no case for them.
    tovi_check(known, "Unknown VF type");

    if(!vantrel_format_stream_seek_to_key(stream, key, strict_mode)) return false;
    if(type == VantrelStreamValueStr) return read_string_value(stream, static_cast<ToviString*>(data));

    ToviString* token = tovi_string_alloc();
    bool result = true;
    for(uint16_t i = 0; i < data_size; i++) {
        bool last = false;
        if(!vantrel_format_stream_read_value(stream, token, &last) || !convert(token, type, data, i)) {
            result = false;
            break;
        }
        // The line ended too early: three tokens for four elements fail at i = 2. Surplus tokens
        // are not an error and stay unread. Elements converted before a failure remain written.
        if(last && i + 1 < data_size) {
            result = false;
            break;
        }
    }
    tovi_string_free(token);
    return result;
}
