// The queries of the cluster status report: its MIB root and the words and
// numeric identifiers it answers.  Header only, shared by the report and by
// the web command runner, which refuses any other query before it reaches
// a daemon's preset command.
#ifndef MIB_QUERIES_H
#define MIB_QUERIES_H

#include <string>

namespace mibdump {

// The report's MIB root, the dotted prefix of every numeric identifier:
// under the enterprise number that IANA reserves for documentation.
inline constexpr const char *kMibRoot = "1.3.6.1.4.1.32473.1";

enum class Query {
    Cluster, ClusterSubState, Node, NodeState, Address, Network, EventPtr, Event,
    ResGroupTable, ResTable, ResGroupNodeTable, Everything,
};

struct QueryRow {
    const char *word;    // null: the MIB root followed by the suffix
    const char *suffix;
    Query query;
};

inline constexpr QueryRow kQueries[] = {
    {"cluster", nullptr, Query::Cluster},
    {"cluster.8.0", nullptr, Query::ClusterSubState},
    {"node", nullptr, Query::Node},
    {nullptr, ".2.1.1", Query::Node},
    {"nodeState", nullptr, Query::NodeState},
    {"address", nullptr, Query::Address},
    {nullptr, ".3.1.1", Query::Address},
    {"network", nullptr, Query::Network},
    {nullptr, ".4.1.1", Query::Network},
    {"eventPtr", nullptr, Query::EventPtr},
    {"event", nullptr, Query::Event},
    {"resGroupTable", nullptr, Query::ResGroupTable},
    {nullptr, ".11.1.1", Query::ResGroupTable},
    {"resTable", nullptr, Query::ResTable},
    {nullptr, ".11.2.1", Query::ResTable},
    {"resGroupNodeTable", nullptr, Query::ResGroupNodeTable},
    {nullptr, ".11.3.1", Query::ResGroupNodeTable},
    {"kolvanmibagentd", nullptr, Query::Everything},
    {"kolvanagents", nullptr, Query::Everything},
    {nullptr, ".1", Query::Everything},
};

// The query of a word; false when it is none of the accepted ones.
inline bool find_query(const std::string &word, Query &query) {
    for (const QueryRow &r : kQueries) {
        bool match = r.word != nullptr ? word == r.word : word == std::string(kMibRoot) + r.suffix;
        if (match) {
            query = r.query;
            return true;
        }
    }
    return false;
}

}  // namespace mibdump

#endif
