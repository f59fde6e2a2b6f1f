// pilotd_double: the cluster manager's and resource manager's sockets as a
// program, for tests that run other programs against them.
//
//   pilotd_double [--ipc PATH] [--reply TYPE:RESULT[:BODYFILE[:DELAYMS]]]...
//                 [--dgram PATH[:ANSWERFILE]]... [--echo-dgram PATH]...
//                 [--runner PATH:SCRIPTFILE]... [--rg-dir DIR] [--rpc NODES]
//                 [--record DIR] [--ready FILE]
//   pilotd_double --tuq DIR
//
// --ipc serves a cluster-manager IPC socket (several allowed); --reply sets
// its answer for one request type (default: result 0, no body); --dgram
// records datagrams and answers each with the file's bytes; --echo-dgram
// answers each datagram with one of the same size (zero-filled); --runner
// serves a stream socket that plays the script file on every connection,
// one step a line: "send FILE" (write the file's bytes), "expect N" (read N
// bytes), "pause MS" (wait MS milliseconds), "close".  --rg-dir answers requests 3 and 7 by the group named in
// the body: the body is the file DIR/<group>.<type>, the result the number
// in DIR/<group>.<type>.result (default 0); without a body file the answer
// is result 1 and no body.  --rpc serves program 200012 (rpcbind must run):
// version 3 procedure 8 answers the value DIR/<group>.rpc of the --rg-dir,
// or the error code in DIR/<group>.rpcerr, else 6005; version 2 procedure 1
// answers NODES (comma-separated).  Files are read at each request.
// Once every socket is bound the --ready file is created.
// On SIGTERM or SIGINT the program writes what it received into the
// --record directory (for socket S: S-base.N holding datagram N, or the
// 20-byte header and body of request N; S-base.C.K the K-th expected read
// of runner connection C; rpc.N the group and checksum of procedure-8
// call N as "<group> <cksum>\n") and exits 0.  Exit 2 on a usage or socket error.
// --tuq: the controller subsystem "pilotdKW", started by the subsystem
// controller; every request is answered with success and recorded as a line
// of DIR/tuq_requests (pilotd_tuq.h); a normal stop ends it.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <pthread.h>
#include <unistd.h>
#include <vector>

#include "cl_ipc.h"
#include "pilotd_double.h"
#include "pilotd_tuq.h"

namespace {

bool read_file(const std::string &path, sim::Bytes &out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

void write_file(const std::string &path, const sim::Bytes &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

std::string base_name(const std::string &path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<std::string> split(const std::string &s, char sep) {
    std::vector<std::string> parts;
    std::stringstream in(s);
    std::string part;
    while (std::getline(in, part, sep)) parts.push_back(part);
    return parts;
}

bool read_script(const std::string &path, std::vector<sim::StreamPeer::Step> &script) {
    std::ifstream in(path);
    if (!in) return false;
    std::string verb, arg;
    while (in >> verb) {
        if (verb == "send") {
            sim::Bytes bytes;
            if (!(in >> arg) || !read_file(arg, bytes)) return false;
            script.push_back({sim::StreamPeer::Step::Send, bytes, 0});
        } else if (verb == "expect") {
            size_t n = 0;
            if (!(in >> n)) return false;
            script.push_back({sim::StreamPeer::Step::Expect, {}, n});
        } else if (verb == "close") {
            script.push_back({sim::StreamPeer::Step::Close, {}, 0});
        } else if (verb == "pause") {
            size_t ms = 0;
            if (!(in >> ms)) return false;
            script.push_back({sim::StreamPeer::Step::Pause, {}, ms});
        } else {
            return false;
        }
    }
    return true;
}

// A group name from a request as a file name in the reply directory.
bool safe_group(const std::string &group) {
    return !group.empty() && group[0] != '.' && group.find('/') == std::string::npos;
}

std::optional<int> read_number(const std::string &path) {
    sim::Bytes text;
    if (!read_file(path, text)) return std::nullopt;
    return std::atoi(std::string(text.begin(), text.end()).c_str());
}

int usage(const char *why) {
    std::fprintf(stderr, "pilotd_double: %s\n", why);
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 3 && std::strcmp(argv[1], "--tuq") == 0) return pilotd_tuq_serve(argv[2]);
    // Blocked before any serving thread starts, so that only sigwait below
    // takes the stop signals.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    std::vector<std::unique_ptr<sim::IpcServer>> ipc;
    std::vector<std::unique_ptr<sim::DatagramReceiver>> dgram;
    std::vector<std::unique_ptr<sim::StreamPeer>> runners;
    std::vector<std::pair<uint32_t, sim::IpcReply>> replies;
    std::string record_dir, ready_file, rg_dir;
    std::optional<std::string> rpc_nodes;

    for (int i = 1; i < argc; ++i) {
        std::string opt = argv[i];
        if (i + 1 >= argc) return usage("option without value");
        std::string val = argv[++i];
        if (opt == "--ipc") {
            ipc.push_back(std::make_unique<sim::IpcServer>(val));
            if (!ipc.back()->ok()) return usage(ipc.back()->error().c_str());
        } else if (opt == "--reply") {
            auto f = split(val, ':');
            if (f.size() < 2) return usage("--reply TYPE:RESULT[:BODYFILE[:DELAYMS]]");
            sim::IpcReply r;
            r.result = std::atoi(f[1].c_str());
            if (f.size() > 2 && !f[2].empty() && !read_file(f[2], r.body))
                return usage("cannot read reply body");
            if (f.size() > 3) r.delay_ms = std::atoi(f[3].c_str());
            replies.emplace_back(static_cast<uint32_t>(std::atoi(f[0].c_str())), r);
        } else if (opt == "--dgram" || opt == "--echo-dgram") {
            auto f = split(val, ':');
            dgram.push_back(std::make_unique<sim::DatagramReceiver>(f.at(0)));
            if (!dgram.back()->ok()) return usage(dgram.back()->error().c_str());
            sim::Bytes answer;
            if (opt == "--echo-dgram") {
                dgram.back()->set_answer(sim::Bytes(1, 0), true);
            } else if (f.size() > 1) {
                if (!read_file(f[1], answer)) return usage("cannot read answer file");
                dgram.back()->set_answer(answer);
            }
        } else if (opt == "--runner") {
            auto f = split(val, ':');
            if (f.size() != 2) return usage("--runner PATH:SCRIPTFILE");
            std::vector<sim::StreamPeer::Step> script;
            if (!read_script(f[1], script)) return usage("bad runner script");
            runners.push_back(std::make_unique<sim::StreamPeer>(f[0]));
            if (!runners.back()->ok()) return usage(runners.back()->error().c_str());
            runners.back()->set_script(std::move(script));
        } else if (opt == "--rg-dir") {
            rg_dir = val;
        } else if (opt == "--rpc") {
            rpc_nodes = val;
        } else if (opt == "--record") {
            record_dir = val;
        } else if (opt == "--ready") {
            ready_file = val;
        } else {
            return usage("unknown option");
        }
    }
    for (auto &server : ipc)
        for (auto &[type, reply] : replies) server->set_reply(type, reply);
    if (!rg_dir.empty()) {
        for (auto &server : ipc)
            server->set_group_replies([rg_dir](uint32_t type, const std::string &group) {
                sim::IpcReply r;
                r.result = 1;
                std::string base = rg_dir + "/" + group + "." + std::to_string(type);
                if (safe_group(group) && read_file(base, r.body))
                    r.result = read_number(base + ".result").value_or(0);
                return std::optional<sim::IpcReply>(r);
            });
    }
    std::unique_ptr<sim::RpcServer> rpc;
    if (rpc_nodes) {
        rpc = std::make_unique<sim::RpcServer>();
        if (!rpc->ok()) return usage(rpc->error().c_str());
        auto names = split(*rpc_nodes, ',');
        rpc->set_nodes(names);
        rpc->set_answers([rg_dir](const std::string &group) -> std::optional<sim::RpcAnswer> {
            if (rg_dir.empty() || !safe_group(group)) return std::nullopt;
            sim::RpcAnswer a;
            if (read_file(rg_dir + "/" + group + ".rpc", a.value)) return a;
            if (auto code = read_number(rg_dir + "/" + group + ".rpcerr")) return sim::RpcAnswer{*code, {}};
            return std::nullopt;
        });
    }

    if (!ready_file.empty()) write_file(ready_file, {});
    int sig = 0;
    sigwait(&stop_signals, &sig);
    for (auto &server : ipc) server->shutdown();
    for (auto &receiver : dgram) receiver->shutdown();
    for (auto &runner : runners) runner->shutdown();
    if (rpc) rpc->shutdown();

    if (!record_dir.empty()) {
        for (auto &server : ipc) {
            auto reqs = server->requests();
            for (size_t n = 0; n < reqs.size(); ++n) {
                cl_ipc_header h{reqs[n].version, reqs[n].type, reqs[n].req_node,
                                reqs[n].result, reqs[n].data_size};
                sim::Bytes bytes(sizeof h + reqs[n].body.size());
                std::memcpy(bytes.data(), &h, sizeof h);
                if (!reqs[n].body.empty())
                    std::memcpy(bytes.data() + sizeof h, reqs[n].body.data(), reqs[n].body.size());
                write_file(record_dir + "/" + base_name(server->path()) + "." + std::to_string(n),
                           bytes);
            }
        }
        for (auto &receiver : dgram) {
            auto got = receiver->received();
            for (size_t n = 0; n < got.size(); ++n)
                write_file(record_dir + "/" + base_name(receiver->path()) + "." + std::to_string(n),
                           got[n]);
        }
        if (rpc) {
            auto calls = rpc->calls();
            for (size_t n = 0; n < calls.size(); ++n) {
                std::string line = calls[n].group + " " + std::to_string(calls[n].cksum) + "\n";
                write_file(record_dir + "/rpc." + std::to_string(n), sim::Bytes(line.begin(), line.end()));
            }
        }
        for (auto &runner : runners) {
            auto conns = runner->transcripts();
            for (size_t c = 0; c < conns.size(); ++c)
                for (size_t k = 0; k < conns[c].size(); ++k)
                    write_file(record_dir + "/" + base_name(runner->path()) + "." +
                                   std::to_string(c) + "." + std::to_string(k),
                               conns[c][k]);
        }
    }
    return 0;
}
