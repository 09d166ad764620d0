#pragma once
// What a team has reserved on the tunnel platform: its subdomains (some of them webhook hubs every member can share
// at once) and its custom domains, each command one call to the platform's web API.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tunnel/commands/Entry.h"

namespace ravlin::commands {

struct domainsTeam {
    std::string id, name;
};
struct domainsServer {
    std::string key, region;
};
struct reservedDomain {
    std::string Subdomain, Server, PublicURL;
    bool ReservedByYou = false;
    std::string ShareCommand;
    bool Hub = false;
    std::string HubResponse;
};
struct dnsRecord {
    std::string type, name, target;
};
struct customDomain {
    std::string Domain, Server;
    bool AddedByYou = false, Verified = false;
    std::string ShareCommand;
    std::optional<dnsRecord> DNSRecord;
};

struct domainsResult {
    std::string Message;
    std::optional<domainsTeam> Team;
    std::string Plan;
    std::int64_t SubdomainsLeft = 0, CustomDomainsLeft = 0;
    std::vector<domainsServer> Servers;
    std::vector<reservedDomain> Subdomains;
    std::vector<customDomain> CustomDomains;
    std::optional<customDomain> Domain;
    std::optional<reservedDomain> Subdomain;
    std::map<std::string, std::vector<std::string>> Errors;
};

// The platform's answer, or nullopt when a listed member has the wrong type or the body is no JSON object.
std::optional<domainsResult> decodeDomainsResult(std::string_view body);

// The request members as the platform reads them: one JSON object, keys in ascending order, "<", ">" and "&"
// escaped.
std::expected<std::string, std::string> encodeMembers(const std::map<std::string, php::Value>& members);

std::string plural(std::int64_t count, const std::string& word);

// A handler whose reported failures (already written as one error line) end with exit code 1 and nothing more.
CodeHandler domainsCommand(ErrorHandler handler);
// The failure a handler returns once it has written the reason itself.
Error reportedFailure();

std::pair<std::optional<domainsResult>, Result> domainsCall(Command& c, const std::string& path,
                                                            std::map<std::string, php::Value> members);
std::map<std::string, php::Value> serverFields(Command& c, std::map<std::string, php::Value> members);

Result Domains(Command& c);
Result ReserveSubdomain(Command& c);
Result SubdomainHub(Command& c);
Result AddDomain(Command& c);
Result VerifyDomain(Command& c);

}  // namespace ravlin::commands
