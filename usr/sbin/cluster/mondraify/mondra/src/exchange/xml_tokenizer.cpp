// The document tokenizer: bytes in, events out.  Pure: no descriptors, no
// files, no globals, so a test or a fuzzer drives it with any chunking.
//
// Invariants: name_len, attr_len, value_len never exceed
// MONDRA_XML_NAME_MAX; raw is non-NULL exactly in CAPTURE_RAW_DATA and
// holds pending_size + 1 bytes; pending_size never exceeds
// MONDRA_XML_RAW_MAX.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "mondra_log.h"
#include "mondra_xml.h"

namespace {

// Has to agree with leading_space in the writer: these bytes are skipped before raw data, and the
// sizes computed there leave them out.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// The decimal value of a size attribute: leading digits, 0 when none;
// anything above the raw limit comes back as the limit plus one.
size_t size_value(const char *text) {
    size_t v = 0;
    for (const char *p = text; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + static_cast<size_t>(*p - '0');
        // Testing after each digit keeps v small, so a long run of digits cannot wrap round to an
        // acceptable size.
        if (v > MONDRA_XML_RAW_MAX) return static_cast<size_t>(MONDRA_XML_RAW_MAX) + 1;
    }
    return v;
}

}  // namespace

extern "C" {

// Overwrites raw without freeing it, so a tokenizer that has been fed must go through
// xml_tokenizer_finish before it is reused.
void xml_tokenizer_init(xml_tokenizer *t) {
    std::memset(t, 0, sizeof *t);
    t->state = PARSER_IDLE;
}

void xml_tokenizer_finish(xml_tokenizer *t) {
    std::free(t->raw);
    t->raw = nullptr;
}

// Returns 1 while more bytes are wanted, 0 after an error and XML_COMPLETE once the callback
// reports it. The last two are sticky: later calls repeat them and ignore their bytes. All partial
// names, values and raw data live in t, so a chunk may end anywhere.
int xml_tokenizer_feed(xml_tokenizer *t, const char *bytes, size_t len, xml_callback_t cb, macro_state_map *mm,
                       node_data *data) {
    if (t->stopped) return 0;
    if (t->complete) return XML_COMPLETE;
    // The text is lent for the call: the name buffers are reused and the raw block is freed
    // afterwards, so a callback must copy what it keeps. Of its return values, XML_COMPLETE alone
    // changes the course of the loop.
    auto deliver = [&](int kind, const char *text, size_t n) {
        t->status = cb(kind, text, static_cast<int>(n), mm, data);
        if (t->status == XML_COMPLETE) t->complete = 1;
    };
    for (size_t i = 0; i < len && !t->complete; ++i) {
        char c = bytes[i];
        if (t->state == CAPTURE_RAW_DATA) {
            // With 10 bytes pending, 7 held and 20 left in the chunk, n is 3. i then moves by 2
            // and the loop's own step passes the third. n is at least 1, because the state is left
            // as soon as the block is full.
            size_t n = std::min(len - i, t->pending_size - t->raw_got);
            std::memcpy(t->raw + t->raw_got, bytes + i, n);
            t->raw_got += n;
            i += n - 1;
            if (t->raw_got == t->pending_size) {
                // The block is detached and the state reset before the callback runs, so the next
                // byte starts from a clean idle state.
                char *raw = t->raw;
                size_t got = t->raw_got;
                t->raw = nullptr;
                t->raw_got = 0;
                t->pending_size = 0;
                t->state = PARSER_IDLE;
                deliver(XML_ELEMENT_DATA, raw, got);
                std::free(raw);
            }
            continue;
        }
        bool consumed = false;
        switch (t->state) {
        case PARSER_IDLE:
            // Tested before any pending size, so raw content cannot begin with this character.
            // That is why CA_pack_toXML refuses such data and send_MondraData sends it as empty.
            if (c == '<') {
                t->state = START_TAG;
                consumed = true;
            } else if (is_space(c)) {
                consumed = true;
            }
            break;
        case START_TAG:
            if (c == '/') {
                t->state = CAPTURE_ELEMENT_END_TAG;
                consumed = true;
            } else {
                // consumed stays false, so the second switch stores this byte as the first of the
                // name.
                t->state = CAPTURE_ELEMENT_START_TAG;  // the byte begins the name
            }
            break;
        case CAPTURE_ELEMENT_START_TAG:
            if (c == '>' || is_space(c)) {
                t->name[t->name_len] = '\0';
                t->state = c == '>' ? PARSER_IDLE : CAPTURE_ATTRIBUTE_NAME;
                size_t n = t->name_len;
                // The length is reset before delivery so the next tag starts at the front of the
                // buffer; n keeps the old length for the callback.
                t->name_len = 0;
                deliver(XML_ELEMENT_START, t->name, n);
                consumed = true;
            }
            break;
        case CAPTURE_ELEMENT_END_TAG:
            if (c == '>') {
                t->name[t->name_len] = '\0';
                t->state = PARSER_IDLE;
                size_t n = t->name_len;
                t->name_len = 0;
                deliver(XML_ELEMENT_END, t->name, n);
                consumed = true;
            }
            break;
        // Entered after the element name and again after each value, so one state serves any
        // number of attributes as well as the end of the tag.
        case CAPTURE_ATTRIBUTE_NAME:
            if (c == '>') {
                t->state = PARSER_IDLE;
                consumed = true;
            } else if (c == '=') {
                t->state = CAPTURE_ATTRIBUTE_START_QUOTE;
                consumed = true;
            } else if (is_space(c)) {
                consumed = true;
            }
            break;
        case CAPTURE_ATTRIBUTE_START_QUOTE:
            if (c == '"') t->state = CAPTURE_ATTRIBUTE_VALUE;
            consumed = true;  // whitespace before the quote is allowed
            break;
        case CAPTURE_ATTRIBUTE_VALUE:
            if (c == '"') {
                t->attr[t->attr_len] = '\0';
                t->value[t->value_len] = '\0';
                // The tokenizer acts on size itself, since it has to know how many bytes to pass
                // through without looking for tags. A size of 0 leaves nothing pending, and the
                // element then gets no data event.
                if (std::strcmp(t->attr, "size") == 0) {
                    t->pending_size = size_value(t->value);
                    if (t->pending_size > MONDRA_XML_RAW_MAX) {
                        trace("parse_xml_stream", __LINE__, "Error, size [%s] too large.\n", t->value);
                        t->stopped = 1;
                        return 0;
                    }
                }
                size_t na = t->attr_len, nv = t->value_len;
                t->attr_len = t->value_len = 0;
                t->state = CAPTURE_ATTRIBUTE_NAME;
                deliver(XML_ATTRIBUTE_NAME, t->attr, na);
                // The callback may have completed the document on the name; the value is then
                // withheld.
                if (!t->complete) deliver(XML_ATTRIBUTE_VALUE, t->value, nv);
                consumed = true;
            }
            break;
        case CAPTURE_RAW_DATA:
            break;
        }
        if (consumed || t->complete) continue;
        // The first byte between tags that is neither whitespace nor an opening bracket starts the
        // raw data. With no size pending such bytes are dropped, as happens to the Date line that
        // send_MondraData writes before its element.
        if (t->state == PARSER_IDLE && t->pending_size > 0) {
            t->raw = static_cast<char *>(std::malloc(t->pending_size + 1));
            if (t->raw == nullptr) outOfMemory(static_cast<unsigned>(t->pending_size + 1), __FILE__, __LINE__);
            t->raw_got = 0;
            t->state = CAPTURE_RAW_DATA;
            // At i == 0 this wraps the unsigned index, and the loop's increment brings it back to
            // 0.
            --i;  // copy from this byte on
            continue;
        }
        switch (t->state) {
        case CAPTURE_ELEMENT_START_TAG:
        case CAPTURE_ELEMENT_END_TAG:
            // An overlong name ends the document for good. The terminator still fits, because each
            // buffer is indexed up to MONDRA_XML_NAME_MAX inclusive.
            if (t->name_len >= MONDRA_XML_NAME_MAX) {
                t->name[t->name_len] = '\0';
                trace("parse_xml_stream", __LINE__, "Error, element name [%s] too long.\n", t->name);
                t->stopped = 1;
                return 0;
            }
            t->name[t->name_len++] = c;
            break;
        case CAPTURE_ATTRIBUTE_NAME:
            if (t->attr_len >= MONDRA_XML_NAME_MAX) {
                t->attr[t->attr_len] = '\0';
                trace("parse_xml_stream", __LINE__, "Error, attribute name [%s] too long.\n", t->attr);
                t->stopped = 1;
                return 0;
            }
            t->attr[t->attr_len++] = c;
            break;
        case CAPTURE_ATTRIBUTE_VALUE:
            // Unlike a name, an overlong value does not stop the parse: the bytes past the limit
            // are traced and dropped, and the callback gets the shortened value.
            if (t->value_len >= MONDRA_XML_NAME_MAX) {
                t->value[t->value_len] = '\0';
                trace("parse_xml_stream", __LINE__, "Error, attribute value [%s] too long.\n", t->value);
            } else {
                t->value[t->value_len++] = c;
            }
            break;
        default:
            break;
        }
    }
    return t->complete ? XML_COMPLETE : 1;
}

}  // extern "C"
