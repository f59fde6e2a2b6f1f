/*
 * The verification exchange between the verifying node and every node it
 * verifies, over one connection of the daemon's verification service:
 *
 *   verifying side                         remote role (mondra -d)
 *   64-byte connection header   ------->
 *   request document            ------->   runs collectors / an action
 *                               <-------   response document
 *
 * Connection header: exactly MONDRA_XML_HEADER_SIZE bytes, the text
 * "<node>,<security mode>", a NUL, zero bytes up to the end.
 *
 * Documents are XML-shaped text of version 5.4 with a fixed vocabulary
 * (the 16 elements and 12 attributes below).  There are no declarations,
 * comments, entities, escapes or self-closing tags.  Lexical rules:
 *   - whitespace is blank, tab, newline;
 *   - start tag: "<" name (">" | whitespace attributes ">"); attribute:
 *     name "=" [whitespace] '"' value '"'; a value holds any byte but '"';
 *   - end tag: "</" name ">";
 *   - names and values: at most MONDRA_XML_NAME_MAX characters;
 *   - text between tags is ignored, except the raw content of an element
 *     whose start tag carried "size": exactly that many bytes, starting at
 *     the first byte after the start tag that is neither whitespace nor
 *     "<".  So raw content never begins with whitespace or "<": writers
 *     drop leading whitespace and count the size without it;
 *   - a document ends with the end tag of its root, mondra:request or
 *     mondra:response.
 *
 * Which elements are taken from whom: the remote role reading a request
 * acts only on version, collectors, log, vyr, correctiveAction and pack; the
 * verifying side reading a response only on version, MondraData (data,
 * errors, warnings), error, camsg, format and parameter.  Anything else is
 * traced and ignored.
 *
 * Single-threaded, like the whole program.
 */
#ifndef MONDRA_XML_H
#define MONDRA_XML_H

#include <stddef.h>

#include "mondra_ca.h"
#include "mondra_data.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Limits, each named once ------------------------------------------ */
#define MONDRA_XML_VERSION_MAJOR   5
#define MONDRA_XML_VERSION_MINOR   4
#define MONDRA_XML_HEADER_SIZE     64      /* connection header */
#define MONDRA_XML_NAME_MAX        255     /* element/attribute names, values */
#define MONDRA_XML_LIST_MAX        4096    /* collector list; request head */
#define MONDRA_XML_READ_CHUNK      16384   /* one read of parse_xml_stream */
#define MONDRA_XML_WRITE_CHUNK     1024    /* one write of send_data */
#define MONDRA_XML_WAIT_SECONDS    600     /* writability wait of send_data */
#define MONDRA_XML_WAIT_USECONDS   10
#define MONDRA_XML_FILE_CHUNK      4096    /* load_filecmd's read pieces */
#define MONDRA_XML_TRACE_TEXT_MAX  512     /* longer event texts not traced */
#define MONDRA_XML_DAEMON_ERRORS   33      /* daemon-error records */
#define MONDRA_XML_CA_MSG_PARAMS   4       /* parameters of error and camsg */
#define MONDRA_XML_MAX_COLLECTOR_ID 74     /* identifiers 1 .. 74 travel */
#define MONDRA_XML_SYNC_CLASSES    128     /* classes of mondra_sync_qen_vyrs */
#define MONDRA_XML_LOGPATH_MAX     1024    /* a log path (ORVEXlogs value width) */
/*
 * The largest raw content a reader accepts: more than any class file or
 * collector output the system makes.  A larger size attribute ends the
 * reading (result 0) without allocating.
 */
#define MONDRA_XML_RAW_MAX         (64 * 1024 * 1024)

/* Connection header: "<node>,<mode>", NUL, zeros. */
typedef struct mondra_conn_header {
    char text[MONDRA_XML_HEADER_SIZE];
} mondra_conn_header;
#ifdef __cplusplus
static_assert(sizeof(mondra_conn_header) == MONDRA_XML_HEADER_SIZE, "header is 64 bytes");
#endif

/* ---- Vocabulary ---------------------------------------------------------- */
#define MONDRA_XML_REQUEST         "mondra:request"
#define MONDRA_XML_RESPONSE        "mondra:response"

typedef enum xml_attributes {
    ATTRIB_NONE = 0,
    ATTRIB_SIZE = 1,
    ATTRIB_MAJOR = 2,
    ATTRIB_MINOR = 3,
    ATTRIB_INDEX = 4,
    ATTRIB_FILE = 5,
    ATTRIB_DESCRIPTION = 6,
    ATTRIB_MSGCAT_ID = 7,
    ATTRIB_NAME = 8,
    ATTRIB_LOGPATH = 9,
    ATTRIB_ID = 10,
    ATTRIB_MSG_TYPE = 11,
    ATTRIB_TRACE = 12
} xml_attributes;

typedef struct attribute_table_entry {
    const char *name;
    xml_attributes id;
} attribute_table_entry;
#define MONDRA_XML_ATTRIBUTES 12
extern const attribute_table_entry attribute_table[MONDRA_XML_ATTRIBUTES];

/* Reader events. */
typedef enum xml_entity_types {
    XML_ATTRIBUTE_NAME = 1,
    XML_ATTRIBUTE_VALUE = 2,
    XML_ELEMENT_START = 3,
    XML_ELEMENT_END = 4,
    XML_ELEMENT_DATA = 5
} xml_entity_types;

typedef struct entity_translation_entry {
    xml_entity_types id;
    const char *name;
} entity_translation_entry;
extern const entity_translation_entry entity_translation_table[5];

/* Tokenizer states. */
typedef enum parser_state {
    PARSER_IDLE = 0,
    START_TAG = 1,
    CAPTURE_RAW_DATA = 2,
    CAPTURE_ELEMENT_START_TAG = 3,
    CAPTURE_ELEMENT_END_TAG = 4,
    CAPTURE_ATTRIBUTE_NAME = 5,
    CAPTURE_ATTRIBUTE_START_QUOTE = 6,
    CAPTURE_ATTRIBUTE_VALUE = 7
} parser_state;

/* Callback states, one per element. */
typedef enum xml_macro_state {
    MACRO_NONE = 0,
    MACRO_IN_RESPONSE = 1,
    MACRO_IN_REQUEST = 2,
    MACRO_IN_VERSION = 3,
    MACRO_IN_ERRORS = 4,
    MACRO_IN_WARNINGS = 5,
    MACRO_IN_MONDRADATA = 6,
    MACRO_IN_DATA = 7,
    MACRO_IN_VYR = 8,
    MACRO_IN_COLLECTORS = 9,
    MACRO_IN_LOGPATH = 10,
    MACRO_IN_DAEMON_ERROR = 11,
    MACRO_IN_DAEMON_ERROR_FORMAT = 12,
    MACRO_IN_DAEMON_ERROR_PARAMETER = 13,
    MACRO_IN_CORRECTIVE_ACTION = 14,
    MACRO_IN_CA_PACKED_DATA = 15,
    MACRO_IN_CA_MESSAGE = 16
} xml_macro_state;

typedef enum xml_message_type { XML_NO_TYPE = 0, REQUEST = 1, RESPONSE = 2 } xml_message_type;

/* Callback results. */
#define XML_STOP     0     /* an element failed */
#define XML_CONTINUE 1
#define XML_COMPLETE 100   /* end of the root element */

/* ---- Records the reader builds --------------------------------------------- */
typedef struct xml_version {
    int major;
    int minor;
} xml_version;

typedef struct xml_vyr {
    char *name;
    int size;
    char *data;   /* not terminated */
} xml_vyr;

typedef struct xml_collectors {
    int size;
    char *list;   /* terminated */
} xml_collectors;

typedef struct xml_CorrectiveActions {
    int id;
    int msg_id;
    int msg_type;
    int pindex;                          /* last pack, -1 before the first */
    CA_packed_data_struct **packed_data;
} xml_CorrectiveActions;

typedef struct xml_log_message_struct {
    ca_msg_type msg_type;
    int msg_id;
    char *format;
    int parameter_count;
    char *p_1, *p_2, *p_3, *p_4;
} xml_log_message_struct;

/* The callback's state for one document (owned by parse_xml_stream). */
typedef struct macro_state_map {
    xml_version version;
    xml_vyr *vyr;
    xml_MondraData *MondraData;
    xml_CorrectiveActions *correctiveAction;
    xml_collectors *collectors;
    xml_message_type request_type;
    int macro_parent_state;   /* MACRO_IN_CA_MESSAGE once a camsg started */
    int macro_state;          /* xml_macro_state; 0 after every end tag */
    int attribute_type;       /* xml_attributes of the value to come */
    int logpath;              /* not read */
} macro_state_map;

/* Process-wide exchange state. */
typedef struct xml_global_struct {
    char *request;            /* the collection request (verifying side) */
    int request_size;
    xml_collectors *collectors;   /* received list (remote role), or NULL */
    mondra_collect_message daemon_error[MONDRA_XML_DAEMON_ERRORS];
    char *logpath;            /* not read */
} xml_global_struct;
extern xml_global_struct xml_global;

extern xml_log_message_struct **global_xml_log;
extern int global_xml_log_counter;

/* ---- The reader ---------------------------------------------------------------- */
typedef int (*xml_callback_t)(int xml_type, const char *entity, int size, macro_state_map *mm, node_data *data);

/*
 * The tokenizer: pure, over bytes, fed any piece of a document in order.
 * init, then feed each piece; events go to the callback as they complete.
 * Holds at most one raw content (allocated, at most MONDRA_XML_RAW_MAX
 * bytes); finish frees it.
 */
typedef struct xml_tokenizer {
    parser_state state;
    int status;               /* the callback's last result */
    int stopped;              /* 1: a name was too long or a size too large */
    int complete;             /* 1: the callback returned XML_COMPLETE */
    size_t pending_size;      /* raw size announced by the last "size" */
    char *raw;
    size_t raw_got;
    size_t name_len, attr_len, value_len;
    char name[MONDRA_XML_NAME_MAX + 1];
    char attr[MONDRA_XML_NAME_MAX + 1];
    char value[MONDRA_XML_NAME_MAX + 1];
} xml_tokenizer;

void xml_tokenizer_init(xml_tokenizer *t);
/* Feeds len bytes.  Returns 1 to go on, 0 when the reading must end now
 * (stopped), XML_COMPLETE once the root ended (later bytes are not read). */
int xml_tokenizer_feed(xml_tokenizer *t, const char *bytes, size_t len, xml_callback_t cb,
                       macro_state_map *mm, node_data *data);
void xml_tokenizer_finish(xml_tokenizer *t);

/*
 * Reads one document from fd (see the protocol above): 1 complete, -1
 * complete but an exchange error is recorded or the copy file lost bytes,
 * 0 incomplete.  Every byte read is copied to filename (NULL: the remote
 * role's default copy file).  data: the node whose response is read, NULL
 * in the remote role and in corrective-action exchanges.
 */
int parse_xml_stream(int fd, xml_callback_t callback, node_data *data, const char *filename);
/* As parse_xml_stream over the len bytes already read from the node's
 * connection fd (which only names it in the trace). */
int parse_xml_bytes(const char *bytes, size_t len, int fd, xml_callback_t callback, node_data *data,
                    const char *filename);

/* The element callback of every exchange: 1, XML_COMPLETE or 0. */
int mondra_xml_grammar_parser(int xml_type, const char *entity, int size, macro_state_map *mm, node_data *data);

int mondra_xml_version(xml_version *version);
int mondra_xml_vyr(xml_vyr *vyr);
int mondra_xml_collectors(xml_collectors *collectors);
int mondra_xml_MondraData(xml_MondraData *record, node_data *data);

int xml_attribute_decode(const char *entity);
const char *entity_toString(int id);
/* *dest = a malloc'ed copy of size bytes (+ NUL when null_terminate); 1. */
int xmlcpy(char **dest, const char *source, int size, int null_terminate);
int free_macro_state_map(macro_state_map *mm);
void free_xml_MondraData(xml_MondraData *record);

/* Records the exchange's first error (later calls change nothing). */
void mondra_daemon_error(int msgcat_id, const char *message, const char *p1, const char *p2, const char *p3,
                         const char *p4);
/* The exchange's error record in use (see xml_global.daemon_error). */
mondra_collect_message *mondra_daemon_error_record(void);
/* Position of the node whose response is being read, -1 when none. */
int get_global_data_index(void);
void mondra_set_global_data_index(int index);
/* The mount point of the file system holding filename into filesystem
 * (at most MONDRA_XML_LIST_MAX bytes); 0, or -1. */
int get_filesystem_name(const char *filename, char *filesystem);
void *malloc_or_die(unsigned int size);
void outOfMemory(unsigned int size, const char *file, int line) __attribute__((noreturn));

/* ---- Writers and transport --------------------------------------------------- */
int generate_xml_request(int c_type);
int getRequest_required_collectors(char *buffer, int max_buffer_size, int c_type);
int getRequest_required_vyrs(char **out_buffer, int *out_size, int c_type);
/* NULL when an argument cannot travel (begins with "<" after its leading
 * whitespace, or the texts would pass MONDRA_XML_LIST_MAX). */
char *generate_CA_xml_request(unsigned int corrective_action_id);
char *CA_pack_toXML(const char *elementName, const char *indent);
int send_xml_response(int fd);
int send_ca_xml_response(int fd);
int send_MondraData(int fd, xml_MondraData *record);
int send_data(int sock, const char *bytes, int size);

/* The text of a collector's element whose output begins with "<". */
#define MONDRA_XML_MARKUP_MSG_ID   99999
#define MONDRA_XML_MARKUP_MSG      "Collector output begins with '<' and cannot be sent.\n"

#ifdef __cplusplus
}
#endif

#endif /* MONDRA_XML_H */
