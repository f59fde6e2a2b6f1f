// Fuzz target of the criteria parser.
//
// Invariants checked on every input:
//  - a refused criterion leaves the output empty;
//  - an accepted one yields SQL made only of quoted element names,
//    operators, parentheses, AND/OR and placeholders, one placeholder per
//    parameter: no byte of the criterion itself reaches the SQL;
//  - that SQL prepares and runs against a table of the class's columns.
// A broken invariant aborts, which the fuzzer reports with the input.
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include "../../src/criteria.h"
#include "seed_files.h"

namespace {

void require(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "criteria_fuzz: invariant broken: %s\n", what);
        std::abort();
    }
}

const vyr::Descriptor &descriptor() {
    static const vyr::Descriptor d = [] {
        vyr::Descriptor d;
        d.classname = "fuzzclass";
        d.structsize = 96;
        d.elems = {{"name", VYR_CHAR, 12, 33}, {"n", VYR_LONG, 48, 4},  {"s", VYR_SHORT, 52, 2},
                   {"big", VYR_ULONGLONG, 56, 8}, {"r", VYR_DOUBLE, 64, 8}, {"v", VYR_VCHAR, 72, 64},
                   {"link", VYR_LINK, 80, 16}};
        return d;
    }();
    return d;
}

sqlite3 *database() {
    static sqlite3 *db = [] {
        sqlite3 *db = nullptr;
        require(sqlite3_open(":memory:", &db) == SQLITE_OK, "open :memory:");
        require(sqlite3_exec(db,
                             "CREATE TABLE vyr_objects(_id INTEGER PRIMARY KEY, \"name\" TEXT, \"n\" INTEGER,"
                             " \"s\" INTEGER, \"big\", \"r\" REAL, \"v\" TEXT, \"link\" TEXT, _rec BLOB);"
                             "INSERT INTO vyr_objects VALUES(1, 'a b', 1, -2, '18446744073709551615', 0.5,"
                             " 'it''s', 'l', x'00')",
                             nullptr, nullptr, nullptr) == SQLITE_OK,
                "create table");
        return db;
    }();
    return db;
}

// The SQL is a sequence of these tokens and nothing else.
void check_where(const std::string &where, size_t params) {
    std::set<std::string> names;
    for (const auto &e : descriptor().elems) names.insert(vyr::quote_ident(e.name));
    static const std::set<std::string> ops = {"=", "!=", "<", ">", "<=", ">=", "GLOB", "?", "AND", "OR"};
    std::istringstream in(where);
    std::string tok;
    size_t marks = 0;
    while (in >> tok) {
        while (!tok.empty() && tok.front() == '(') tok.erase(0, 1);
        while (!tok.empty() && tok.back() == ')') tok.pop_back();
        if (tok == "?") ++marks;
        require(names.count(tok) || ops.count(tok), "unexpected token in SQL");
    }
    require(marks == params, "placeholders and parameters differ");
}

void one_input(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);  // stops at a NUL, like C callers
    vyr::Criteria out;
    out.where = "stale";
    if (vyr::parse_criteria(text.c_str(), descriptor(), out, nullptr) != 0) {
        require(out.where.empty() && out.params.empty(), "refused criteria left output");
        return;
    }
    check_where(out.where, out.params.size());
    std::string sql = "SELECT _id FROM vyr_objects";
    if (!out.where.empty()) sql += " WHERE " + out.where;
    sqlite3_stmt *st = nullptr;
    require(sqlite3_prepare_v2(database(), sql.c_str(), -1, &st, nullptr) == SQLITE_OK,
            "accepted criteria do not prepare");
    int idx = 1;
    for (const auto &p : out.params) {
        if (p.kind == vyr::CritParam::Int) sqlite3_bind_int64(st, idx, p.i);
        else if (p.kind == vyr::CritParam::Real) sqlite3_bind_double(st, idx, p.d);
        else sqlite3_bind_text(st, idx, p.s.data(), static_cast<int>(p.s.size()), SQLITE_STATIC);
        ++idx;
    }
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    }
    require(rc == SQLITE_DONE, "accepted criteria fail to run");
    sqlite3_finalize(st);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    one_input(data, size);
    return 0;
}

#ifndef CRITERIA_FUZZ_LIBFUZZER
// Without libFuzzer: run each file given, as libFuzzer does with files.
int main(int argc, char **argv) {
    return fuzzseed::for_each_file(argc, argv, [](const std::string &data) {
        // Each line is an input of its own, and the whole file one more.
        fuzzseed::for_each_line(data, false, [](const std::string &line) { one_input(fuzzseed::bytes(line), line.size()); });
        one_input(fuzzseed::bytes(data), data.size());
    });
}
#endif
