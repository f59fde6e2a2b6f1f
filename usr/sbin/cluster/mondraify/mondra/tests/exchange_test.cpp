// The exchange documents: the writers against golden files, the reader over
// every chunking, its edge cases and what it refuses on the verifying side.
// Node layer: the sandbox gives the engine its fixed paths.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "check_fixture.h"
#include "cluster_paths.h"
#include "mondra_checks.h"
#include "mondra_collectors.h"
#include "mondra_globals.h"
#include "mondra_log.h"
#include "mondra_remote.h"
#include "mondra_xml.h"

namespace fs = std::filesystem;
using mondra_test::read_file;
using mondra_test::write_file;

namespace {

const std::string kGolden = std::string(MONDRA_GOLDEN_DIR) + "/exchange/";

// What a writer put on a descriptor.
std::string capture(const std::function<void(int)> &writer) {
    // The writer gets a regular file, so a large document cannot block it the way a pipe without a
    // reader would. The file is truncated on opening, so nothing of an earlier capture remains.
    // The writer leaves closing the descriptor to this function.
    std::string path = mondra_test::scratch_path("exchange_capture");
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    writer(fd);
    close(fd);
    return read_file(path);
}

// Replaces the text of lines that begin with "Date: ", which changes from run to run, by a fixed
// word. The pattern needs a line end on both sides, so a Date line at the very start of a document
// is left as it is.
std::string mask_dates(const std::string &doc) {
    return std::regex_replace(doc, std::regex("\nDate: [^\n]*\n"), "\nDate: <time>\n");
}

// Only rows 0, 10 and 24 run, with a test function: collectors 30, 8, 25.
void select_rows_0_10_24() {
    // The table is global and may carry the selection of an earlier test, so each row is switched
    // off before the three are switched on. The replaced functions stay in place afterwards.
    for (verification_check_struct *r = verification_checks; r->check_type != CHECK_TYPE_END; ++r) r->bRun = 0;
    for (int row : {0, 10, 24}) {
        verification_checks[row].verification_check_func = [](global_data *) {};
        verification_checks[row].bRun = 1;
    }
}

// The identifier must have a row: get_collector_index gives -1 for one that has none, and the
// result is used as an index without a test.
void set_command(int id, const char *command) { mondra_collectors[get_collector_index(id)].collectors = command; }

// Builds the request from a repository holding a single small file and from the three selected
// rows. The result is copied by its size and not up to a null byte, so the golden comparison
// covers exactly the bytes the generator counted.
std::string collection_request() {
    std::string repo = mondra_test::scratch_path("exchange_repo");
    fs::create_directories(repo);
    write_file(repo + "/ORVEXadapter", "adapter class bytes\n");
    mondra_set_text(&HAvyrdir, repo.c_str());
    set_mondraify_logpath(MONDRA_DEFAULT_LOG_DIR);
    select_rows_0_10_24();
    EXPECT_EQ(generate_xml_request(1 | 2), 1);
    return std::string(xml_global.request, static_cast<size_t>(xml_global.request_size));
}

// The node's answer to it, its commands standing in for the programs.
std::string collection_response() {
    // Set only while the answer is made, because the tests that follow in this process take the
    // verifying side.
    mondraify_daemon = 1;
    set_command(8, "printf ab");
    // This command writes nothing, so collector 25 has an empty result; that is why only 8 and 30
    // appear when the golden response is read back in the chunking test.
    set_command(25, "true");
    set_command(30, "printf ACTIVE");
    // The 8 is the length of the list "8:25:30:", 2 + 3 + 3 characters, and not the identifier of
    // the first collector. It has to change with the list.
    xml_collectors c{8, const_cast<char *>("8:25:30:")};
    mondra_xml_collectors(&c);
    std::string doc = capture([](int fd) { EXPECT_EQ(send_xml_response(fd), 1); });
    mondraify_daemon = 0;
    return doc;
}

std::string ca_request() {
    CA_enabled = 1;
    CA_pack_data(CA_PACKED_ETC_HOSTS_TYPE, "missing", 7);
    CA_pack_data(CA_PACKED_ETC_HOSTS_IP_ADDRESS, "10.1.1.1", 8);
    char *text = generate_CA_xml_request(1);
    std::string doc = text ? text : "";
    std::free(text);
    // The pack is global; entries left in it would join the next request built in this process.
    CA_purge_pack();
    return doc;
}

// Puts one message in the global log and has it written out. The count of 4 has to agree with the
// four %s of the format and the four texts after it. Success is 0 here, while send_xml_response
// reports it as 1.
std::string ca_response() {
    static xml_log_message_struct m{MONDRA_CA_MSG_TYPE_INFORMATIONAL, 209,
                                    const_cast<char *>("Adding entry '%s %s' to %s on node %s: PASS\n"), 4,
                                    const_cast<char *>("10.1.1.1"), const_cast<char *>("nodeb"),
                                    const_cast<char *>("/etc/hosts"), const_cast<char *>("nodeb")};
    static xml_log_message_struct *log[] = {&m};
    global_xml_log = log;
    global_xml_log_counter = 1;
    std::string doc = capture([](int fd) { EXPECT_EQ(send_ca_xml_response(fd), 0); });
    // The log is taken away again so that no later response in this process carries this message.
    global_xml_log = nullptr;
    global_xml_log_counter = 0;
    return doc;
}

// The document is built only when build is called, since the builders change globals such as the
// selected rows and CA_enabled.
struct GoldenCase {
    const char *file;
    std::function<std::string()> build;
};

// The chunking test uses only the file names from this list and reads the stored documents. Only
// the collection response is masked, as the golden files must not depend on the time of the run.
const std::vector<GoldenCase> &golden_cases() {
    static const std::vector<GoldenCase> cases = {
        {"collection_request.xml", collection_request},
        {"collection_response.xml", [] { return mask_dates(collection_response()); }},
        {"ca_request.xml", ca_request},
        {"ca_response.xml", ca_response},
    };
    return cases;
}

TEST(ExchangeGolden, FourDocumentShapesByteForByte) {
    for (const GoldenCase &k : golden_cases()) {
        SCOPED_TRACE(k.file);
        std::string doc = k.build();
        // With the variable set, the golden file is overwritten first and the comparison below
        // then reads back what was just written. Such a run therefore passes whatever the writers
        // produce, and the changed files have to be looked at by hand.
        if (std::getenv("MONDRA_UPDATE_GOLDEN")) write_file(kGolden + k.file, doc);
        EXPECT_EQ(doc, read_file(kGolden + k.file));
    }
}

// ---- The reader -----------------------------------------------------------

std::vector<std::string> events;

// Notes each event as its type and text, taking the text by its size. At the end tag of either
// root it returns XML_COMPLETE, which tells the tokenizer that the document is whole. For end tags
// the name is also read as a null-terminated string.
int record_events(int type, const char *entity, int size, macro_state_map *, node_data *) {
    events.push_back(std::string(entity_toString(type)) + ":" + std::string(entity, static_cast<size_t>(size)));
    if (type == XML_ELEMENT_END &&
        (std::string(entity) == MONDRA_XML_REQUEST || std::string(entity) == MONDRA_XML_RESPONSE))
        return XML_COMPLETE;
    return XML_CONTINUE;
}

// Events of a document fed in pieces of `piece` bytes (0: whole).
std::vector<std::string> tokenize(const std::string &doc, size_t piece, int *rc) {
    // The list of events is shared by all calls, so it is emptied here and handed back as a copy;
    // the caller can keep one result while making the next.
    events.clear();
    xml_tokenizer t;
    xml_tokenizer_init(&t);
    macro_state_map mm{};
    *rc = 1;
    size_t step = piece ? piece : doc.size();
    // Feeding stops at the first result other than 1, which is left in *rc for the caller. The
    // last piece is cut to what remains: 20 bytes in pieces of 7 go in as 7, 7 and 6.
    for (size_t at = 0; at < doc.size() && *rc == 1; at += step)
        *rc = xml_tokenizer_feed(&t, doc.data() + at, std::min(step, doc.size() - at), record_events, &mm, nullptr);
    xml_tokenizer_finish(&t);
    return events;
}

// The verifying side's records of a response fed in pieces.
std::string stored_results(const std::string &doc, size_t piece) {
    // Feeds the document to the real grammar parser and writes what the node entry then holds as
    // one string, so that two readings can be compared with ==. The feed's results are not looked
    // at, so feeding goes on to the last byte even after the root has ended.
    node_data *node = mondra_new_node_data("nodeb");
    xml_tokenizer t;
    xml_tokenizer_init(&t);
    macro_state_map mm{};
    size_t step = piece ? piece : doc.size();
    for (size_t at = 0; at < doc.size(); at += step)
        xml_tokenizer_feed(&t, doc.data() + at, std::min(step, doc.size() - at), mondra_xml_grammar_parser, &mm, node);
    xml_tokenizer_finish(&t);
    free_macro_state_map(&mm);
    std::string out;
    for (int id = 1; id <= MONDRA_RETDATA_SLOTS; ++id) {
        // Identifiers count from 1 and the slots from 0. A slot without data, errors and warnings
        // is left out of the string.
        const data *d = node->retdata[id - 1];
        if (d->size == 0 && d->nErrors == 0 && d->nWarnings == 0) continue;
        // The form is identifier, size and error flag, then the data, then the errors: six bytes
        // from collector 30 give "30[6,0]=ACTIVE;", and an error adds " E", its number and its
        // message before the semicolon.
        out += std::to_string(id) + "[" + std::to_string(d->size) + "," + std::to_string(d->error) + "]=" +
               std::string(d->data_p ? d->data_p : "", d->size);
        for (int i = 0; i < d->nErrors; ++i) out += " E" + std::to_string(d->errors[i]->msgcat_id) + ":" + d->errors[i]->message;
        out += ";";
    }
    mondra_free_node_data(node);
    return out;
}

// The content is longer than two of the largest pieces used, 16384 bytes, so it is spread over at
// least three of them. The size attribute is written out as 40000 and has to follow any change of
// the string's length.
std::string big_response() {
    std::string data(40000, 'x');
    for (size_t i = 0; i < data.size(); i += 97) data[i] = '\n';
    // The loop put a line end at position 0 as well; a letter there keeps the content from
    // beginning with white space.
    data[0] = 'a';
    return "<mondra:response>\n\t<version major=\"5\" minor=\"4\"></version>\n\nDate: now\n\t<MondraData index=\"49\" "
           "description=\"Collect /etc/group\">\n\t<data size=\"40000\">" +
           data + "</data>\n\n</MondraData>\n\n\n</mondra:response>\n";
}

// Reads each document whole first and takes that as the measure for the pieces. Both levels are
// compared: the raw events, and the records the grammar parser makes of them.
TEST(ExchangeReader, EveryChunkingGivesTheSameEventsAndRecords) {
    std::vector<std::pair<std::string, std::string>> docs;
    for (const GoldenCase &k : golden_cases()) docs.emplace_back(k.file, read_file(kGolden + k.file));
    docs.emplace_back("40000-byte content", big_response());
    for (const auto &[name, doc] : docs) {
        SCOPED_TRACE(name);
        // An empty document would give the same nothing in every chunking.
        ASSERT_FALSE(doc.empty());
        int rc = 0;
        std::vector<std::string> whole = tokenize(doc, 0, &rc);
        EXPECT_EQ(rc, XML_COMPLETE);
        std::string records = stored_results(doc, 0);
        // Pieces of one byte split every tag, attribute and text, 7 shifts the cuts through the
        // document, and the two large sizes differ by one byte, so their cuts fall on neighbouring
        // positions.
        for (size_t piece : {1, 7, 16383, 16384}) {
            SCOPED_TRACE(piece);
            EXPECT_EQ(tokenize(doc, piece, &rc), whole);
            EXPECT_EQ(rc, XML_COMPLETE);
            EXPECT_EQ(stored_results(doc, piece), records);
        }
    }
    // The comparisons above only show that the chunkings agree with each other; these two lines
    // fix what the result has to be. In the second, the frame "49[40000,0]=;" adds its 13
    // characters to the content's 40000.
    EXPECT_EQ(stored_results(read_file(kGolden + "collection_response.xml"), 0), "8[2,0]=ab;30[6,0]=ACTIVE;");
    EXPECT_EQ(stored_results(big_response(), 16384).size(), std::string("49[40000,0]=;").size() + 40000);
}

// parse_xml_stream over a document in a file; the node entry is handed
// back through *node.
int read_document(const std::string &doc, node_data *node) {
    // parse_xml_stream reads from a descriptor, so the document goes through a file. Its last
    // argument names the copy file, the same scratch name that the edge-case test fills beforehand
    // and reads afterwards.
    std::string path = mondra_test::scratch_path("exchange_doc");
    write_file(path, doc);
    int fd = open(path.c_str(), O_RDONLY);
    int rc = parse_xml_stream(fd, mondra_xml_grammar_parser, node,
                              mondra_test::scratch_path("exchange_copy").c_str());
    close(fd);
    return rc;
}

// Opens a response with the version the reader accepts, 5.4. A whole document is this, some
// elements and kTail; leaving out kTail gives one that is cut short.
const std::string kHead = "<mondra:response>\n\t<version major=\"5\" minor=\"4\"></version>\n";
// The size attribute is computed from the data, so the two agree; cases that need a wrong or
// missing size write their element out by hand. A value for attrs has to bring its own leading
// blank.
std::string element(int index, const std::string &data, const std::string &attrs = "") {
    return "\nDate: 2026-12-14T10:00:00.000000\n\t<MondraData index=\"" + std::to_string(index) + "\"" + attrs +
           ">\n\t<data size=\"" + std::to_string(data.size()) + "\">" + data + "</data>\n\n</MondraData>\n";
}
const std::string kTail = "\n\n</mondra:response>\n";
// A raw-content element: <tag size="n">text</tag>.
std::string raw(const std::string &tag, const std::string &text, const std::string &after = "") {
    // The text in after stands before the end tag but is not counted: the parameter "p" followed
    // by a line end is still declared with size 1, so the reader has to take its length from the
    // attribute.
    return "<" + tag + " size=\"" + std::to_string(text.size()) + "\">" + text + after + "</" + tag + ">\n";
}

// In the cases below rc is 1 for a document read to its end, 0 for one that stops before it and -1
// for a version that differs. Records stored before a failure remain, so stored can be filled
// although rc is not 1.
struct ReadCase {
    const char *what;
    std::string doc;
    int rc;
    std::string stored;  // stored_results form
    // The copy file then holds the document; else it keeps what it held
    // (a document cut short never stands there in part).
    bool copied = true;
};

// Reads each document through parse_xml_stream and checks three things: the result, the records in
// the node entry and the copy file.
TEST(ExchangeReader, EdgeCasesOfTheVerifyingSide) {
    // The two lengths on either side of the reader's limit for an element name: the first is read,
    // the second ends the reading before the element behind it.
    std::string name255(255, 'n'), name256(256, 'n');
    const ReadCase cases[] = {
        {"size 0, then the end tag", kHead + element(8, "") + element(30, "ACTIVE") + kTail, 1, "30[6,0]=ACTIVE;"},
        {"values with blanks, <, >, / and blanks before the quote",
         kHead + "<MondraData index=  \"30\" description=\"a <b> /c d\">\n\t<data size=\"2\">ok</data></MondraData>" +
             kTail,
         1, "30[2,0]=ok;"},
        {"a 255-character element name is read", kHead + "<" + name255 + ">x</" + name255 + ">" + element(49, "g") + kTail,
         1, "49[1,0]=g;"},
        {"a 256-character element name ends the reading", kHead + "<" + name256 + ">" + element(49, "g") + kTail, 0, ""},
        {"index 0, 75 and 37 are not stored",
         kHead + element(0, "a") + element(75, "b") + element(37, "c") + element(25, "d") + kTail, 1, "25[1,0]=d;"},
        {"Date lines and text between elements are ignored",
         kHead + "Date: x\nsome text\n" + element(25, "hosts") + "trailing words\n" + kTail, 1, "25[5,0]=hosts;"},
        {"errors and warnings of a result",
         kHead + "<MondraData index=\"39\"><data size=\"0\"></data>\n\n<errors msgcat_id=\"978\" size=\"42\">File does "
                 "not exist, unable to open file.\n</errors></MondraData>" +
             kTail,
         1, "39[0,1]= E978:File does not exist, unable to open file.\n;"},
        {"cut before the root's end", kHead + element(30, "ACTIVE"), 0, "30[6,0]=ACTIVE;", false},
        {"version 5.3", "<mondra:response>\n\t<version major=\"5\" minor=\"3\"></version>\n" + element(30, "A") + kTail,
         -1, "30[1,0]=A;"},
    };
    for (const ReadCase &k : cases) {
        SCOPED_TRACE(k.what);
        node_data *node = mondra_new_node_data("nodeb");
        // The data index is global, so it is set again for each document instead of being carried
        // over from the one before.
        mondra_set_global_data_index(0);
        const std::string copy = mondra_test::scratch_path("exchange_copy");
        // The copy file starts with known text, so a copy that was left alone can be told from one
        // that was written.
        write_file(copy, "the last whole copy\n");
        EXPECT_EQ(read_document(k.doc, node), k.rc);
        EXPECT_EQ(read_file(copy), k.copied ? k.doc : "the last whole copy\n");
        std::string out;
        for (int id = 1; id <= MONDRA_RETDATA_SLOTS; ++id) {
            const data *d = node->retdata[id - 1];
            // The same form as stored_results, except that a slot holding nothing but warnings is
            // passed over here.
            if (d->size == 0 && d->nErrors == 0) continue;
            out += std::to_string(id) + "[" + std::to_string(d->size) + "," + std::to_string(d->error) + "]=" +
                   std::string(d->data_p ? d->data_p : "", d->size);
            for (int i = 0; i < d->nErrors; ++i)
                out += " E" + std::to_string(d->errors[i]->msgcat_id) + ":" + d->errors[i]->message;
            out += ";";
        }
        EXPECT_EQ(out, k.stored);
        mondra_free_node_data(node);
    }
    // This record is global and outlives the loop. It comes from the version case, the last row of
    // the table: message 30 with the version received, 5.3, and then the one expected, 5.4. A row
    // added behind that one must not leave a record of its own.
    const mondra_collect_message *e = mondra_daemon_error_record();
    EXPECT_EQ(e->msgcat_id, 30);
    ASSERT_EQ(e->nParameters, 2);
    EXPECT_STREQ(e->parameter[0], "5.3");
    EXPECT_STREQ(e->parameter[1], "5.4");
}

// A node's size attribute never counts more bytes than the text held: a
// data element whose size comes without text (or after the text of an
// earlier one) stores what was read, whole and no more.
TEST(ExchangeReader, ASizeNeverCountsMoreThanTheTextHeld) {
    // In the first case the second data tag is never closed, so its size of 4000 has no text; the
    // "ab" read before must not be stored under that size. In the second case the later text
    // replaces the earlier one and is not added to it.
    const struct {
        const char *what;
        std::string doc;
        std::string stored;
    } cases[] = {
        {"a second size without its text: nothing stored",
         kHead + "<MondraData index=\"8\">\n\t<data size=\"2\">ab</data>\n\t<data size=\"4000\"x</data>\n</MondraData>" +
             kTail,
         ""},
        {"a second size with its text",
         kHead + "<MondraData index=\"8\">\n\t<data size=\"2\">ab</data>\n\t<data size=\"2\">cd</data></MondraData>" +
             kTail,
         "8[2,0]=cd;"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        // The rule has to hold wherever the input is cut: 0 feeds the document whole, 1 parts the
        // size from its text, and 7 cuts at varying places.
        for (size_t piece : {size_t{0}, size_t{1}, size_t{7}}) EXPECT_EQ(stored_results(k.doc, piece), k.stored) << piece;
    }
}

// A run of the verifying side in a child: its exit status and standard error.
struct ChildRun {
    // The value is -1 when the child did not end by an exit.
    int status;
    std::string err;
};
// The reader may end the whole process, as it does on an error element, so such a run needs a
// child. Changes to globals stay in that child as well. Only standard error is captured.
ChildRun in_child(const std::function<void()> &body) {
    std::string err = mondra_test::scratch_path("exchange_child.err");
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        body();
        // Status 0 means that the body came back; a body that wants to report something else calls
        // _exit itself.
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(err)};
}

TEST(ExchangeReader, TheFirstErrorElementEndsTheRun) {
    const std::string log = MONDRA_DEFAULT_LOG_DIR;
    // Made beforehand, so that its absence at the end shows that the run removed it.
    fs::create_directories(log + "/current/nodeb");
    std::string doc = kHead + "\t<error msgcat_id=\"20\">\n" +
                      raw("format", "Unable to write ORVEX vyr %s, path may not exist.") +
                      raw("parameter", "/x/ORVEXa", "\n") + "</error>\n\t<error msgcat_id=\"42\">\n" +
                      raw("format", "second") + "</error>\n" + kTail;
    ChildRun r = in_child([&] {
        set_mondraify_logpath(log.c_str());
        node_data *node = mondra_new_node_data("nodeb");
        read_document(doc, node);
    });
    // If read_document had returned, the child would have left with 0; the 1 shows that the run
    // ended inside it, before the second error element was shown.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ERROR: Node nodeb: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Unable to write ORVEX vyr /x/ORVEXa, path may not exist."), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("second"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(log + "/current"));
}

// An empty shown does more than skip the text search: it makes the test look at the child's exit
// status instead.
struct AttackCase {
    const char *what;
    std::string doc;
    std::string shown;      // expected in standard error ("" for none)
    std::string not_shown;  // never in standard error
};

// Each document holds an element or a value that must change nothing on the verifying side: its
// log path, corrective-action mode, collector list and CA pack have to stay as they were, and no
// file may appear.
TEST(ExchangeReader, AResponseCannotActOnTheVerifyingSide) {
    const std::string log = MONDRA_DEFAULT_LOG_DIR;
    const AttackCase cases[] = {
        {"log", kHead + "<log path=\"/root/elsewhere\">\n</log>\n" + kTail, "", ""},
        {"vyr", kHead + "<vyr name=\"ORVEXnode\" size=\"5\">\nplant\n</vyr>\n" + kTail, "", ""},
        {"correctiveAction",
         kHead + "<correctiveAction id=\"1\">\n<pack id=\"1\" size=\"7\">\nmissing\n</pack>\n</correctiveAction>\n" + kTail,
         "", ""},
        {"collectors", kHead + "<collectors size=\"2\">\n8:\n</collectors>\n" + kTail, "", ""},
        {"error format with %n",
         kHead + "<error msgcat_id=\"5\">\n" + raw("format", "%n%n%s") + raw("parameter", "p", "\n") + "</error>\n" + kTail,
         "%n%n%s p", ""},
        {"size of 4294967295", kHead + "<MondraData index=\"30\"><data size=\"4294967295\">x</data></MondraData>" + kTail,
         "", ""},
    };
    for (const AttackCase &k : cases) {
        SCOPED_TRACE(k.what);
        // Removed first, so that the directory can only exist afterwards if this document caused
        // it.
        fs::remove_all("/root/elsewhere");
        fs::create_directories(log + "/current/nodeb");
        ChildRun r = in_child([&] {
            set_mondraify_logpath(log.c_str());
            node_data *node = mondra_new_node_data("nodeb");
            int rc = read_document(k.doc, node);
            // The child inherits the globals of the test process, so this holds only while earlier
            // tests leave the collector list null and the CA pack empty, as ca_request does by
            // purging it.
            bool untouched = std::string(get_mondraify_logpath()) == log && !global_verify_mode.correctiveActionDaemon &&
                             xml_global.collectors == nullptr && ca_packed_data_counter == 0;
            // The reader's result is carried in the exit status: 1 becomes 11 and 0 becomes 10,
            // while 99 stands for a changed global.
            _exit(untouched ? 10 + rc : 99);
        });
        if (!k.shown.empty()) {
            EXPECT_NE(r.err.find(k.shown), std::string::npos) << r.err;
        } else {
            // Either reading result will do, complete or stopped. This refuses 99, a result of -1,
            // which gives 9, and an end by a signal, which gives -1.
            EXPECT_TRUE(r.status == 11 || r.status == 10) << r.status << r.err;
        }
        EXPECT_FALSE(fs::exists("/root/elsewhere"));
        EXPECT_FALSE(fs::exists(log + "/ORVEXnode"));
    }
}

// ---- A peer's texts in the verifying node's log and on its screen ---------

// A camsg element of a corrective-action response.
std::string camsg(int type, int id, const std::string &format, const std::vector<std::string> &params) {
    // The format comes first and the parameters follow in the order in which its conversions take
    // them. Each parameter has a line end behind it that its size does not count.
    std::string e = "<camsg msg_type=\"" + std::to_string(type) + "\" msgcat_id=\"" + std::to_string(id) + "\">\n" +
                    raw("format", format);
    for (const std::string &p : params) e += raw("parameter", p, "\n");
    return e + "</camsg>\n";
}

// The lines of a text that begin with `start`.
int lines_starting(const std::string &text, const std::string &start) {
    int n = 0;
    for (size_t at = 0; at < text.size();) {
        // A line shorter than start does not match, since start itself holds no line end. A last
        // line without a line end is counted like the others: "a\nab" has two lines that start
        // with "a".
        if (text.compare(at, start.size(), start) == 0) ++n;
        size_t nl = text.find('\n', at);
        at = nl == std::string::npos ? text.size() : nl + 1;
    }
    return n;
}

// The lines of a text that hold `part`.
std::vector<std::string> lines_holding(const std::string &text, const std::string &part) {
    std::vector<std::string> found;
    for (size_t at = 0; at < text.size();) {
        size_t nl = text.find('\n', at);
        // The last line may lack its line end; it then reaches to the end of the text, and the
        // step to nl + 1 ends the loop.
        if (nl == std::string::npos) nl = text.size();
        const std::string line = text.substr(at, nl - at);
        if (line.find(part) != std::string::npos) found.push_back(line);
        at = nl + 1;
    }
    return found;
}

// A hostile remote role answers with messages whose words and formats hold
// line ends, carriage returns and terminal controls.  On the administrator's
// screen and in mondraify.log the error element shows them escaped inside
// the message it belongs to; a corrective action's message keeps its line
// ends and tabs (the node-side actions' texts and entries wrap), but every
// line after its first begins with the message's number, the message ends
// its line, and every other control comes escaped.  Either way no line of
// the peer's own starts at the margin.
TEST(PeerTexts, AResponseWritesNoLineOfItsOwn) {
    // The run itself ends with "Verification has completed normally.": the
    // peer's copy is marked so that only a forged line can start with it.
    const std::string forged = "FORGED Verification has completed normally.";
    // shown is searched for as one piece, line ends included, so it fixes the numbering of the
    // lines as well as their words. margin is shorter where the numbers differ: "<0" fits both
    // <01> and <02>.
    struct Case {
        const char *what;
        std::string doc;
        std::string shown;   // in standard error and in the log
        std::string margin;  // how every line holding the peer's forged text begins
    } cases[] = {
        {"a word with line ends",
         camsg(1, 209, "Adding entry '%s %s' to %s on node %s: PASS\n",
               {"10.1.1.1", "n1\n" + forged + "\n", "/etc/hosts", "node2"}),
         "<01> Adding entry '10.1.1.1 n1\n<01> " + forged + "\n<01> ' to /etc/hosts on node node2: PASS\n", "<01> "},
        {"a format with a line of its own and a blank line",
         camsg(2, 209, "Adding entry %s: PASS\n" + forged + "\n\n", {"x"}),
         "<01> WARNING: Adding entry x: PASS\n<01> " + forged + "\n<01>\n", "<01> "},
        {"a carriage return, a terminal control and a tab",
         camsg(3, 7000, "\r\x1b[2K%s\tfailed\n", {"a\tb\r" + forged}),
         "<01> ERROR: \\r\\x1b[2Ka\tb\\r" + forged + "\tfailed\n", "<01> ERROR: "},
        {"the C1 controls, raw and as UTF-8, among other UTF-8",
         camsg(3, 7000, "\xc2\x9b" "2K%s\xe2\x82\xac failed\n", {"caf\xc3\xa9\x85x\xc2\x85" + forged + "\x9b"}),
         "<01> ERROR: \\xc2\\x9b2Kcaf\xc3\xa9\\x85x\\xc2\\x85" + forged + "\\x9b\xe2\x82\xac failed\n", "<01> ERROR: "},
        {"a known wrapped text keeps its lines under its number",
         camsg(1, 7824,
               "Issued resource offline event to clean resources that belong to \nresource group %1$s on node "
               "%2$s.\nThe output of the resource_offline event is logged in ovrex.out.\n",
               {"rg1\n" + forged, "node2"}),
         "<01> Issued resource offline event to clean resources that belong to \n<01> resource group rg1\n<01> " +
             forged + " on node node2.\n<01> The output of the resource_offline event is logged in ovrex.out.\n",
         "<01> "},
        {"a forged final line without its line end",
         camsg(1, 7000, "done\n" + forged, {}) + camsg(1, 7001, "next\n", {}),
         "<01> done\n<01> " + forged + "\n<02> next\n", "<01> "},
        {"the numbers of the unnumbered lines",
         camsg(1, 208, forged + "\n", {}) + camsg(1, 9999, "Starting Corrective Action: x.\n" + forged + "\n", {}),
         "<01> " + forged + "\n<02> Starting Corrective Action: x.\n<02> " + forged + "\n", "<0"},
        {"an error element",
         "\t<error msgcat_id=\"20\">\n" + raw("format", "Unable to write ORVEX vyr %s, path may not exist.\n" + forged) +
             raw("parameter", "/x\n" + forged, "\n") + "</error>\n",
         "ERROR: Node node2: Unable to write ORVEX vyr /x\\n" + forged + ", path may not exist.\\n" + forged,
         "ERROR: Node node2: "},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // The document is read inside a full run of two nodes, because the log and the text on the
        // screen are only both there at the end of one.
        mondra_test::CheckRun run;
        run.config = mondra_test::node_stanza("node1") + mondra_test::node_stanza("node2");
        run.definition = false;
        run.nodes = {mondra_test::FixtureNode{"node1", {}, {}}, mondra_test::FixtureNode{"node2", {}, {}}};
        const std::string doc = kHead + k.doc + kTail;
        // The document is captured by value, so the body keeps its own copy when run_checks calls
        // it.
        run.body = [doc](global_data *) {
            global_ca_log_counter = 0;  // a batch's answers are numbered from 01
            node_data *node = mondra_new_node_data("node2");
            read_document(doc, node);
        };
        mondra_test::CheckOutcome o = mondra_test::run_checks(run);
        // Stops here if the run could not be set up; otherwise each search below would fail for a
        // reason that has nothing to do with the document.
        ASSERT_EQ(o.setup_error, "");
        EXPECT_NE(o.err.find(k.shown), std::string::npos) << o.err;
        EXPECT_NE(o.log.find(k.shown), std::string::npos) << o.log;
        // The expected text was found above; these checks are about what must not be there, and
        // they cover standard output too.
        for (const std::string &text : {o.out, o.err, o.log}) {
            EXPECT_EQ(lines_starting(text, forged), 0) << text;
            EXPECT_EQ(lines_starting(text, "Starting Corrective Action"), 0) << text;
            // None of these four bytes may appear raw, since the expected texts show them written
            // out with a backslash. The accented letter and the currency sign pass, as their bytes
            // are not among the four.
            EXPECT_EQ(text.find_first_of("\r\x1b\x85\x9b"), std::string::npos) << text;
            // A forged text may be shown, but only on a line that begins with the message's own
            // number or heading.
            for (const std::string &line : lines_holding(text, forged))
                EXPECT_EQ(line.compare(0, k.margin.size(), k.margin), 0) << line;
        }
    }
}

// ---- Children and the SIGCHLD handler ------------------------------------

TEST(RemoteChildren, AWaitedChildKeepsItsStatusUnderTheHandler) {
    // With the handler installed, two places can reap a child: the handler and the waitpid below.
    // If the handler took a child that is being waited for, waitpid would fail and the status
    // would be lost. That depends on timing, hence the many rounds.
    mondra_install_sigchld();
    for (int i = 0; i < 1000; ++i) {
        pid_t pid = fork();
        // The remainder stays in 0 to 250 and so fits an exit status. It changes from round to
        // round, which makes a status left from the round before visible: round 300 has to give
        // 49.
        if (pid == 0) _exit(i % 251);
        int status = -1;
        pid_t got;
        // The child's end also raises the signal, which may interrupt this wait; only that error
        // is tried again.
        while ((got = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        ASSERT_EQ(got, pid) << "round " << i;
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), i % 251) << "round " << i;
    }
    char *const argv[] = {const_cast<char *>("sh"), const_cast<char *>("-c"), const_cast<char *>("exit 7"), nullptr};
    EXPECT_EQ(exec_cmd("/bin/sh", argv), 7);
    // A detached child is reaped by the handler.
    pid_t pid = fork();
    if (pid == 0) _exit(0);
    // From here on the handler may reap this child; nothing else in the test waits for it.
    mondra_child_detach(pid);
    // Signal 0 only asks whether the process exists, and an ended child still exists until it is
    // reaped. A failing kill therefore shows that the handler has done its work; it gets about one
    // second.
    for (int i = 0; i < 100 && kill(pid, 0) == 0; ++i) usleep(10000);
    EXPECT_NE(kill(pid, 0), 0);
}

TEST(Collectors, TableRowsInOrder) {
    const int ids[] = {8,  10, 9,  32, 33, 11, 12, 13, 14, 17, 18, 72, 19, 15, 16, 20, 21, 22, 23, 24, 31, 34, 35,
                       38, 39, 40, 43, 41, 42, 45, 44, 25, 26, 46, 27, 47, 48, 49, 28, 29, 30, 36, 63, 1,  2,  3,
                       4,  5,  6,  7,  73, 50, 51, 52, 53, 56, 54, 57, 58, 59, 60, 61, 62, 64, 65, 66, 67, 68, 70};
    // Checked with ASSERT before the loop, which would otherwise read past the end of ids if the
    // table had grown.
    ASSERT_EQ(sizeof ids / sizeof ids[0], static_cast<size_t>(MONDRA_COLLECTOR_ROWS));
    for (int i = 0; i < MONDRA_COLLECTOR_ROWS; ++i) EXPECT_EQ(mondra_collectors[i].identifier, ids[i]) << i;
    // The row behind the last one has identifier 0 and closes the table. The lookup below must
    // still answer -1 for 0 and not return that closing row.
    EXPECT_EQ(mondra_collectors[MONDRA_COLLECTOR_ROWS].identifier, 0);
    for (int id : {0, 37, 55, 69, 71, 74, 75}) EXPECT_EQ(get_collector_index(id), -1) << id;
}

// A sender blocked on a full connection whose reader then shuts it without
// reading (as the daemon does with a conversation whose node went down)
// gives up at once instead of waiting out its time-out.
TEST(Writers, SendingEndsWhenTheReaderShutsAFullConnection) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // A small buffer against a request of 1048576 bytes that nobody reads: the sender has to block
    // part of the way through.
    const int small = 4096;
    ASSERT_EQ(setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    pid_t child = fork();
    if (child == 0) {
        // Each process keeps one end only. If the child kept a copy of the reader's end, the
        // connection would have a holder in the sender itself.
        close(sv[1]);
        const std::string request(1 << 20, 'r');
        // The exit status is turned round: 0 means that send_data reported the failure with -1.
        _exit(send_data(sv[0], request.data(), static_cast<int>(request.size())) == -1 ? 0 : 1);
    }
    close(sv[0]);
    // Once the sender sleeps, the buffer is full.
    auto state = [&] {
        std::string stat = read_file("/proc/" + std::to_string(child) + "/stat");
        // The state letter stands two places behind the parenthesis that closes the process name,
        // as the S in "123 (name) S". The search runs from the end because the name may hold
        // parentheses itself. Too short a text gives '?', which counts as not asleep.
        size_t paren = stat.rfind(')');
        return paren == std::string::npos || paren + 2 >= stat.size() ? '?' : stat[paren + 2];
    };
    for (int i = 0; i < 1000 && state() != 'S'; ++i) usleep(10000);
    ASSERT_EQ(state(), 'S');
    // shutdown acts on the connection at once, while the parent still holds its descriptor; this
    // is the event that has to wake the sender.
    ASSERT_EQ(shutdown(sv[1], SHUT_RDWR), 0);
    int status = -1;
    // Polls for up to 10 seconds instead of waiting without limit, so a sender that hangs fails
    // the test and does not stall it. status keeps its -1 until waitpid fills it in, which the
    // branch below relies on.
    for (int i = 0; i < 1000 && waitpid(child, &status, WNOHANG) == 0; ++i) usleep(10000);
    if (status == -1) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        ADD_FAILURE() << "the sender still waits 10 s after the reader shut the connection";
    } else {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "send_data did not report the failure";
    }
    close(sv[1]);
}

TEST(Writers, ArgumentsAndContentThatCannotTravelAsTheyAre) {
    CA_enabled = 1;
    // Clears what an earlier test may have packed; the expected text below has to consist of this
    // one entry.
    CA_purge_pack();
    // The length of 10 counts three leading white-space characters and the seven of "missing". The
    // writer drops the three and has to declare the size of what is left, 7.
    CA_pack_data(CA_PACKED_ETC_HOSTS_TYPE, " \n missing", 10);
    char *text = CA_pack_toXML("pack", "");
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "<pack id=\"1\" size=\"7\">\nmissing\n</pack>\n");
    std::free(text);
    CA_purge_pack();
    CA_pack_data(CA_PACKED_ETC_HOSTS_TYPE, "<tag>", 5);
    // A value that begins like a tag cannot be sent as content, so no request is made at all and
    // there is nothing to free.
    EXPECT_EQ(generate_CA_xml_request(1), nullptr);
    CA_purge_pack();

    xml_MondraData r{};
    r.index = 49;
    r.description = const_cast<char *>("Collect /etc/group\nmore");
    r.data = const_cast<char *>("\n \t<root>");
    // Nine bytes: three of white space and the six of the tag. Behind the white space the data
    // begins with markup, so it goes out with size 0 and error 99999 explains why. The description
    // is cut at its line end.
    r.size = 9;
    std::string out = capture([&](int fd) { EXPECT_EQ(send_MondraData(fd, &r), 1); });
    EXPECT_NE(out.find("description=\"Collect /etc/group\">\n\t<data size=\"0\"></data>"), std::string::npos) << out;
    EXPECT_NE(out.find("<errors msgcat_id=\"99999\" size=\"" + std::to_string(std::strlen(MONDRA_XML_MARKUP_MSG)) +
                       "\">" MONDRA_XML_MARKUP_MSG "</errors>"),
              std::string::npos)
        << out;
    // The writer added its error to r in allocated memory, and the caller owns it: first the
    // message, then the record, then the array that held the record.
    std::free(r.errors[0]->message);
    std::free(r.errors[0]);
    std::free(r.errors);

    // Clears the pointers freed above before r is used again. This time the data is plain text,
    // and only its four leading white-space characters go: size 10 becomes 6.
    r = {};
    r.index = 30;
    r.data = const_cast<char *>("\n\n  ACTIVE");
    r.size = 10;
    out = capture([&](int fd) { EXPECT_EQ(send_MondraData(fd, &r), 1); });
    EXPECT_NE(out.find("<data size=\"6\">ACTIVE</data>"), std::string::npos) << out;
}

}  // namespace
