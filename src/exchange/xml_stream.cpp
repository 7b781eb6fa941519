/*
 * Runs libxml2's push parser over bytes fed in blocks and passes its events to a part_reader,
 * until that reader wants no more or a fault ends the parse. The state reaches the C callbacks
 * through the parser context's _private field. The callbacks note in it why parsing ended, `feed`
 * turns those notes into `ended`, and `finish`, called after the last block, turns them into a
 * quiet return or a workbook_fault.
 */
#include "exchange/xml_stream.hpp"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <new>

#include "exchange/workbook_fault.hpp"

namespace exchange {
namespace {

// A string_view built from a null pointer is undefined, so null becomes an empty view.
std::string_view view_of(const xmlChar* text) {
    return text == nullptr ? std::string_view()
                           : std::string_view(reinterpret_cast<const char*>(text));
}

}  // namespace

struct xml_stream::state {
    part_reader* reader = nullptr;
    std::string name;
    std::int64_t line_offset = 0;
    xmlParserCtxtPtr context = nullptr;
    // Being non-empty is what marks a fault; the text itself does not go into the report.
    std::string first_error;
    int first_error_line = 0;
    bool declarations = false;  // a DTD: refused, so no entity can grow the text
    bool stopped_here = false;  // the reader wanted no more
    bool ended = false;
    long fed = 0;  // bytes given to the parser
};

namespace {

xml_stream::state& state_of(void* context) {
    return *static_cast<xml_stream::state*>(static_cast<xmlParserCtxtPtr>(context)->_private);
}

// The flag is set along with the stop so that `finish` can tell a part cut short at the reader's
// wish from a broken one.
void stop(xml_stream::state& state) {
    state.stopped_here = true;
    xmlStopParser(state.context);
}

void on_start(void* context, const xmlChar* name, const xmlChar*, const xmlChar*, int,
              const xmlChar**, int attribute_count, int, const xmlChar** attributes) {
    xml_stream::state& state = state_of(context);
    state.reader->start(view_of(name), attributes, attribute_count);
    // Asked again after each start and end tag, but not after text, so a reader's change of mind
    // during `characters` takes effect at the next tag.
    if (!state.reader->wants_more()) {
        stop(state);
    }
}

void on_end(void* context, const xmlChar* name, const xmlChar*, const xmlChar*) {
    xml_stream::state& state = state_of(context);
    state.reader->end(view_of(name));
    if (!state.reader->wants_more()) {
        stop(state);
    }
}

void on_characters(void* context, const xmlChar* text, int size) {
    state_of(context).reader->characters(
        std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size)));
}

// libxml2 calls this on meeting a DOCTYPE, before it parses the declarations inside, so even a
// DOCTYPE without entities is refused.
void on_declarations(void* context, const xmlChar*, const xmlChar*, const xmlChar*) {
    xml_stream::state& state = state_of(context);
    state.declarations = true;
    xmlStopParser(state.context);
}

void on_error(void* context, xmlErrorPtr error) {
    xml_stream::state& state = state_of(context);
    // Warnings pass. The first error is kept because later ones often merely follow from it.
    if (state.first_error.empty() && error != nullptr && error->level >= XML_ERR_ERROR) {
        state.first_error = error->message != nullptr ? error->message : "?";
        state.first_error_line = error->line;
    }
}

void on_warning(void*, const char*, ...) {}

}  // namespace

// The first match wins; without `namespaced`, a search for "id" accepts both id and r:id. The
// value is not null-terminated, hence the end pointer. The view points into the parser's memory,
// so a reader that needs the value after its `start` returns must copy it.
std::optional<std::string_view> attribute(const unsigned char** attributes, int count,
                                          std::string_view name, bool namespaced) {
    // libxml2 gives five pointers each: local name, prefix, namespace, value, end of value.
    for (int i = 0; i < count; ++i) {
        const xmlChar** each = attributes + 5 * i;
        if (view_of(each[0]) == name && (!namespaced || each[2] != nullptr)) {
            return std::string_view(reinterpret_cast<const char*>(each[3]),
                                    static_cast<std::size_t>(each[4] - each[3]));
        }
    }
    return std::nullopt;
}

xml_stream::xml_stream(part_reader& reader, const std::string& name, std::int64_t line_offset)
    : state_(std::make_unique<state>()) {
    state_->reader = &reader;
    state_->name = name;
    state_->line_offset = line_offset;
    xmlSAXHandler handler{};
    // Without this mark libxml2 would ignore the namespace-aware element handlers and `serror`.
    handler.initialized = XML_SAX2_MAGIC;
    handler.startElementNs = on_start;
    handler.endElementNs = on_end;
    handler.characters = on_characters;
    // CDATA and whitespace take the same way as plain text, so the reader sees one kind of
    // characters however they were written.
    handler.cdataBlock = on_characters;
    handler.ignorableWhitespace = on_characters;
    handler.internalSubset = on_declarations;
    handler.externalSubset = on_declarations;
    handler.warning = on_warning;
    handler.error = on_warning;
    handler.fatalError = on_warning;
    handler.serror = on_error;  // gets the parser, as the other handlers do
    // The null user data makes libxml2 pass the parser context itself to the handlers, which
    // `state_of` relies on. The handler table is copied, so a local one will do.
    state_->context = xmlCreatePushParserCtxt(&handler, nullptr, nullptr, 0, name.c_str());
    if (state_->context == nullptr) {
        throw std::bad_alloc();
    }
    // Must be set before the first `feed`: each callback that touches the state finds it through
    // this pointer. No callback has run yet, as no bytes were given.
    state_->context->_private = state_.get();
    xmlCtxtUseOptions(state_->context, XML_PARSE_NONET);
}

xml_stream::~xml_stream() {
    xmlFreeParserCtxt(state_->context);
}

// Once `ended` is set, later blocks are dropped unparsed, so a caller may go on feeding without
// harm.
bool xml_stream::feed(std::string_view bytes) {
    if (state_->ended) {
        return false;
    }
    xmlParseChunk(state_->context, bytes.data(), static_cast<int>(bytes.size()), 0);
    state_->fed += static_cast<long>(bytes.size());
    state_->ended = state_->stopped_here || state_->declarations || !state_->first_error.empty();
    return !state_->ended;
}

void xml_stream::finish(bool whole) {
    if (!state_->ended && whole) {
        // The closing call makes libxml2 check that the document is complete. It can still run
        // handlers, so the outcomes are examined after it.
        xmlParseChunk(state_->context, nullptr, 0, 1);
    }
    if (state_->declarations) {
        throw workbook_fault("часть " + state_->name +
                             " описывает сущности (DTD): такая книга не читается");
    }
    // The rest was not parsed, so the part cannot be judged complete or well formed.
    if (state_->stopped_here) {
        return;
    }
    if (!state_->first_error.empty() || (whole && state_->context->wellFormed == 0)) {
        std::string message = "часть " + state_->name + " — неверный XML";
        if (state_->first_error_line > 0) {
            message +=
                " (строка " + std::to_string(state_->first_error_line + state_->line_offset) + ")";
        }
        throw workbook_fault(message);
    }
}

// True while the parser has not consumed as much as it was fed, as when a block ends in the middle
// of a tag and the parser waits for the rest.
bool xml_stream::holds_bytes_back() const {
    return xmlByteConsumed(state_->context) != state_->fed;
}

// The depth of the parser's stack of element names: after <a><b> it is 2, and after </b> it is 1.
int xml_stream::open_elements() const {
    return state_->context->nameNr;
}

}  // namespace exchange
