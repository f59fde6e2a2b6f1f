// vyr_bench [objects [directory]]
//
// The cost of the object database layer over SQLite itself.  The same work
// runs through libtuqdb and through the SQLite C API directly on a class
// file of the same schema (created by the layer, so the schema is the
// layer's own), with the same settings (rollback journal, synchronous=FULL)
// and one transaction per change on both sides:
//   add      N objects of ORVEXnode, one at a time;
//   read     the objects matching "node_id = 42" (1 % of them), repeated;
//   change   N/10 objects, one at a time.
// Prints the times and the ratio layer / SQLite per phase; the goal is a
// ratio of at most 1.5 over the whole work.  The two sides are checked to
// read the same objects.
//
// The class files are on disk (the synced writes are the point), by default
// in a directory made in the current one (CTest runs it in its build
// folder), not in the machine's "/tmp": a run that is killed leaves its
// directory there, and the next run sweeps it.
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../include/bench_verdict.h"
#include "orvex_classes.h"
#include "vyr.h"

namespace fs = std::filesystem;

namespace {

constexpr int kMatchEvery = 100;  // node_id = i % 100: one object in 100 matches
constexpr int kMatchId = 42;
constexpr int kReadRounds = 200;
constexpr double kGoal = 1.5;

[[noreturn]] void die(const std::string &what) {
    std::fprintf(stderr, "vyr_bench: %s\n", what.c_str());
    std::exit(1);
}

double now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

ORVEXnode make_node(int i, int version) {
    ORVEXnode n{};
    std::snprintf(n.name, sizeof n.name, "node%06d", i);
    std::snprintf(n.object, sizeof n.object, "COMMUNICATION_PATH");
    std::snprintf(n.value, sizeof n.value, "192.0.2.%d", i % 250 + 1);
    n.node_id = i % kMatchEvery;
    n.node_handle = i;
    n.version = version;
    return n;
}

// The layer's side.
struct Layer {
    Class *cls = &ORVEXnode_CLASS;
    std::vector<int> ids;

    explicit Layer(const fs::path &dir) {
        char *old = vyr_set_path(dir.c_str());
        if (old == reinterpret_cast<char *>(-1)) die("vyr_set_path");
        std::free(old);
        if (vyr_create_class(cls) != 0) die("vyr_create_class: " + std::to_string(vyrerrno));
    }
    void add(const ORVEXnode &n) {
        int id = vyr_add_obj(cls, &n);
        if (id < 0) die("vyr_add_obj: " + std::to_string(vyrerrno));
        ids.push_back(id);
    }
    std::vector<ORVEXnode> read() {
        listinfo info{};
        void *list = vyr_get_list(cls, "node_id = 42", &info, 256, 1);
        if (list == reinterpret_cast<void *>(-1)) die("vyr_get_list: " + std::to_string(vyrerrno));
        auto *p = static_cast<ORVEXnode *>(list);
        std::vector<ORVEXnode> v(p, p + info.num);
        if (list) vyr_free_list(list, &info);
        return v;
    }
    void change(ORVEXnode n, int id) {
        n._id = id;
        if (vyr_change_obj(cls, &n) != 0) die("vyr_change_obj: " + std::to_string(vyrerrno));
    }
};

// SQLite's side: what the layer has to do at the least, with prepared
// statements kept for the whole run.
struct Raw {
    sqlite3 *db = nullptr;
    sqlite3_stmt *ins = nullptr, *sel = nullptr, *upd = nullptr;
    std::vector<int> ids;

    void exec(const char *sql) {
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
    }
    sqlite3_stmt *prepare(const char *sql) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK)
            die(sqlite3_errmsg(db));
        return st;
    }
    explicit Raw(const fs::path &dir) {
        // The class file itself comes from the layer: the schema is its own.
        Layer make(dir);
        vyr_terminate();
        if (sqlite3_open_v2((dir / "ORVEXnode").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) !=
            SQLITE_OK)
            die("sqlite3_open_v2");
        sqlite3_busy_timeout(db, 10000);
        exec("PRAGMA synchronous=FULL");
        exec("PRAGMA journal_mode=DELETE");
        ins = prepare("INSERT INTO vyr_objects(name, object, value, node_id, node_handle, version, "
                      "_rec) VALUES(?, ?, ?, ?, ?, ?, ?)");
        sel = prepare("SELECT _id, _rec FROM vyr_objects WHERE node_id = ? ORDER BY _id");
        upd = prepare("UPDATE vyr_objects SET name = ?, object = ?, value = ?, node_id = ?, "
                      "node_handle = ?, version = ?, _rec = ? WHERE _id = ?");
    }
    ~Raw() {
        sqlite3_finalize(ins);
        sqlite3_finalize(sel);
        sqlite3_finalize(upd);
        sqlite3_close(db);
    }
    void bind(sqlite3_stmt *st, const ORVEXnode &n) {
        sqlite3_bind_text(st, 1, n.name, -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 2, n.object, -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 3, n.value, -1, SQLITE_STATIC);
        sqlite3_bind_int(st, 4, n.node_id);
        sqlite3_bind_int(st, 5, n.node_handle);
        sqlite3_bind_int(st, 6, n.version);
        sqlite3_bind_blob(st, 7, reinterpret_cast<const char *>(&n) + 12, sizeof n - 12,
                          SQLITE_STATIC);
    }
    void add(const ORVEXnode &n) {
        bind(ins, n);
        if (sqlite3_step(ins) != SQLITE_DONE) die(sqlite3_errmsg(db));
        sqlite3_reset(ins);
        ids.push_back(static_cast<int>(sqlite3_last_insert_rowid(db)));
    }
    std::vector<ORVEXnode> read() {
        std::vector<ORVEXnode> v;
        sqlite3_bind_int(sel, 1, kMatchId);
        int rc;
        while ((rc = sqlite3_step(sel)) == SQLITE_ROW) {
            if (sqlite3_column_bytes(sel, 1) != sizeof(ORVEXnode) - 12) die("bad _rec");
            ORVEXnode n{};
            n._id = sqlite3_column_int(sel, 0);
            std::memcpy(reinterpret_cast<char *>(&n) + 12, sqlite3_column_blob(sel, 1),
                        sizeof n - 12);
            v.push_back(n);
        }
        if (rc != SQLITE_DONE) die(sqlite3_errmsg(db));
        sqlite3_reset(sel);
        return v;
    }
    void change(const ORVEXnode &n, int id) {
        bind(upd, n);
        sqlite3_bind_int(upd, 8, id);
        if (sqlite3_step(upd) != SQLITE_DONE || sqlite3_changes(db) != 1) die(sqlite3_errmsg(db));
        sqlite3_reset(upd);
    }
};

struct Phase {
    const char *name;
    double layer = 0, raw = 0;
};

void print(const Phase &p, int ops) {
    double ratio = p.layer / p.raw;
    std::printf("%-26s %10.3f %10.3f %8.1f %8.1f %7.2f%s\n", p.name, p.layer * 1e3, p.raw * 1e3,
                p.layer / ops * 1e6, p.raw / ops * 1e6, ratio, ratio > kGoal ? "  above goal" : "");
}

}  // namespace

int main(int argc, char **argv) {
    int n = argc > 1 ? std::atoi(argv[1]) : 10000;
    if (n < kMatchEvery) die("at least 100 objects");
    fs::path base = argc > 2 ? fs::path(argv[2]) : fs::current_path();
    if (argc <= 2) {
        // What a killed run left here.
        std::error_code ec;
        for (const auto &e : fs::directory_iterator(base, ec))
            if (e.path().filename().string().rfind("vyr_bench.", 0) == 0 && e.is_directory() && !e.is_symlink())
                fs::remove_all(e.path(), ec);
    }
    std::string tmpl = (base / "vyr_bench.XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) die("mkdtemp " + tmpl);
    const fs::path top = tmpl;
    fs::create_directory(top / "raw");
    fs::create_directory(top / "layer");
    int changes = n / 10;

    Raw raw(top / "raw");
    Layer layer(top / "layer");
    std::printf("vyr_bench: %d objects of ORVEXnode in %s (journal DELETE, synchronous FULL)\n", n,
                top.c_str());

    // Phases alternate between the two sides in slices, so that a slow
    // moment of a shared machine falls on both alike.
    Phase add{"add (one per transaction)"}, read{"read 1 % (node_id = 42)"},
        change{"change (one per transaction)"};
    constexpr int kSlice = 100;
    for (int i = 0; i < n; i += kSlice) {
        int end = std::min(n, i + kSlice);
        double t = now();
        for (int k = i; k < end; ++k) layer.add(make_node(k, 0));
        add.layer += now() - t;
        t = now();
        for (int k = i; k < end; ++k) raw.add(make_node(k, 0));
        add.raw += now() - t;
    }
    std::size_t got_layer = 0, got_raw = 0;
    for (int r = 0; r < kReadRounds; ++r) {
        double t = now();
        auto a = layer.read();
        read.layer += now() - t;
        t = now();
        auto b = raw.read();
        read.raw += now() - t;
        got_layer = a.size();
        got_raw = b.size();
        if (r == 0 && (a.size() != b.size() ||
                       std::memcmp(a.data(), b.data(), a.size() * sizeof(ORVEXnode)) != 0))
            die("the layer and SQLite read different objects");
    }
    if (got_layer != static_cast<std::size_t>(n / kMatchEvery) || got_raw != got_layer)
        die("read " + std::to_string(got_layer) + " objects, expected " +
            std::to_string(n / kMatchEvery));
    for (int i = 0; i < changes; i += kSlice) {
        int end = std::min(changes, i + kSlice);
        // Every tenth object, spread over the class.
        double t = now();
        for (int k = i; k < end; ++k) layer.change(make_node(k * 10, 1), layer.ids[k * 10]);
        change.layer += now() - t;
        t = now();
        for (int k = i; k < end; ++k) raw.change(make_node(k * 10, 1), raw.ids[k * 10]);
        change.raw += now() - t;
    }

    std::printf("%-26s %10s %10s %8s %8s %7s\n", "phase", "layer ms", "sqlite ms", "layer us",
                "sqlite us", "ratio");
    std::printf("%-26s %10s %10s %8s %8s\n", "", "", "", "per op", "per op");
    print(add, n);
    print(read, kReadRounds);
    print(change, changes);
    Phase total{"total"};
    total.layer = add.layer + read.layer + change.layer;
    total.raw = add.raw + read.raw + change.raw;
    print(total, n + kReadRounds + changes);
    benchverdict::line(total.layer <= kGoal * total.raw, "the layer %.2fx SQLite over the whole work (goal <= %.1fx)",
                       total.layer / total.raw, kGoal);

    vyr_terminate();
    std::error_code ec;
    fs::remove_all(top, ec);
    return 0;
}
