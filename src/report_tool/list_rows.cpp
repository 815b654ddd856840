#include "report_tool/list_rows.h"

#include <optional>

#include "base/csv_field.h"
#include "base/percent_encoding.h"
#include "base/quote.h"
#include "base/unicode_space.h"
#include "base/url_host.h"
#include "files/process_url.h"

namespace ovelund {

namespace {

void appendListField(std::string& out, std::string_view field, bool onlyField)
{
    appendCsvField(out, field, needsCsvQuotes(field, ',') || (onlyField && field.empty()));
}

// A zone may hold a space too, but only as an escape.
constexpr ByteSet bracketedBytes = urlHostCharacters.minus("[]");

// The host as a bare name. "%" is only ever an escape, and white space at
// either end would be trimmed, so then its bytes are escapes too. A ":" at
// the end keeps the text after the host's last colon from being read as a port.
std::string bareField(std::string_view host)
{
    std::string field;
    if (trimSpace(host).size() != host.size()) {
        field = percentEncode(host, urlHostCharacters);
    } else {
        for (char c : host) {
            if (c == '%') {
                field += "%25";
            } else {
                field += c;
            }
        }
    }
    if (host.find(':') != std::string_view::npos) field += ':';
    return field;
}

// An IPv6 address with a zone that may hold a space.
std::string bracketedField(std::string_view host) { return "[" + percentEncode(host, bracketedBytes) + "]"; }

std::optional<std::string> fieldFor(std::string_view host)
{
    for (const std::string& field : {bareField(host), bracketedField(host)}) {
        if (auto back = processURL(field); back && *back == host) return field;
    }
    return std::nullopt;
}

}  // namespace

void appendListRecord(std::string& out, const CsvRecord& record)
{
    for (std::size_t i = 0; i < record.size(); ++i) {
        if (i > 0) out += ',';
        appendListField(out, record.field(i), record.size() == 1);
    }
    out += '\n';
}

Result<std::string> hostListRow(std::string_view host)
{
    auto field = fieldFor(host);
    if (!field) return fail("no list row gives the host " + quote(host));
    std::string row;
    appendListField(row, *field, true);
    row += '\n';
    return row;
}

}  // namespace ovelund
