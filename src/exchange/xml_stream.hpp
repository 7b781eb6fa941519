#pragma once
// A part of a workbook read as a stream of elements, through libxml2's SAX interface: what the
// workbook readers build on. No DTD is taken (no entity can make the text grow), nothing is
// fetched from a network, and the library's own messages go nowhere: a fault becomes a
// workbook_fault in the tool's words.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace exchange {

// What a part's elements say, to a reader of that part. Names are local names, namespaces left
// aside: the transitional and the strict forms of the format, and any prefix, read alike.
class part_reader {
  public:
    virtual ~part_reader() = default;
    virtual void start(std::string_view name, const unsigned char** attributes,
                       int attribute_count) = 0;
    virtual void end(std::string_view name) = 0;
    virtual void characters(std::string_view) {}
    // Whether the rest of the part is wanted.
    virtual bool wants_more() const { return true; }
};

// An attribute of a start tag by local name; `namespaced` asks for one in some namespace (r:id).
std::optional<std::string_view> attribute(const unsigned char** attributes, int count,
                                          std::string_view name, bool namespaced = false);

class xml_stream {
  public:
    // Reports name the part `name`.
    xml_stream(part_reader& reader, const std::string& name);
    ~xml_stream();
    xml_stream(const xml_stream&) = delete;
    xml_stream& operator=(const xml_stream&) = delete;

    // Parses the next bytes; false once nothing more is wanted (the reader stopped, or a fault
    // that `finish` reports).
    bool feed(std::string_view bytes);
    // The end of the bytes: throws workbook_fault for a fault met, or, when `whole`, for a part
    // that is not complete.
    void finish(bool whole);

    struct state;  // what libxml2's handlers work on

  private:
    std::unique_ptr<state> state_;
};

}  // namespace exchange
