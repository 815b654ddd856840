#include "lookup/answer_views.h"

#include "base/ip_address.h"
#include "dns/rdata.h"

namespace ovelund {

namespace {

constexpr std::string_view viewContext = "can't unmarshal json";

}  // namespace

Result<std::vector<dnsResponse>> addressAnswers(const dns::Message& reply)
{
    std::vector<dnsResponse> answers;
    answers.reserve(reply.answers.size());
    for (const auto& record : reply.answers) {
        dnsResponse& answer = answers.emplace_back();
        if (record.type == dns::RecordType::A) {
            const auto bytes = dns::readAData(record.data);
            if (!bytes) return fail(viewContext, bytes.error());
            answer.A = formatIpv4(*bytes);
        } else if (record.type == dns::RecordType::AAAA) {
            const auto bytes = dns::readAaaaData(record.data);
            if (!bytes) return fail(viewContext, bytes.error());
            answer.AAAA = formatIpv6(*bytes);
        }
    }
    return answers;
}

Result<std::vector<dnsResponseTXT>> txtAnswers(const dns::Message& reply)
{
    std::vector<dnsResponseTXT> answers;
    answers.reserve(reply.answers.size());
    for (const auto& record : reply.answers) {
        dnsResponseTXT& answer = answers.emplace_back();
        if (record.type == dns::RecordType::RP)
            return fail(viewContext, Error("the text of an RP record cannot be read as a list of strings"));
        if (!dns::holdsStrings(record.type)) continue;
        auto strings = dns::readStringsData(record.data);
        if (!strings) return fail(viewContext, strings.error());
        answer.Txt = std::move(*strings);
    }
    return answers;
}

std::string returnOneIP(const std::vector<dnsResponse>& answers, std::int64_t ipVersion)
{
    for (const auto& answer : answers) {
        if (ipVersion == 4 && !answer.A.empty()) return answer.A;
        if (ipVersion == 6 && !answer.AAAA.empty()) return answer.AAAA;
    }
    return {};
}

}  // namespace ovelund
