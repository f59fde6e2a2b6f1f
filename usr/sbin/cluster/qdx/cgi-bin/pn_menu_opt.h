// The menu tool's menu-option class pn_menu_opt: one object per menu entry.
// Storage layout (the object database's record, native byte order; the
// variable texts are char * slots whose texts the database keeps in
// "pn_menu_opt.vc"):
//   0 _id, 4 _reserved, 8 _scratch   int32 each
//  12 id_seq_num[17]  29 id[65]  94 next_id[65]
// 160 text*  168 text_msg_file*  176 text_msg_set  180 text_msg_id
// 184 next_type[2]  186 alias[2]  188 help_msg_id[17]
// 208 help_msg_loc*  216 help_msg_base*  224 help_msg_book*     232 bytes
#ifndef PN_MENU_OPT_H
#define PN_MENU_OPT_H

#include <cstddef>
#include <cstdint>

#include "vyr.h"

struct pn_menu_opt {
    int32_t _id, _reserved, _scratch;
    char id_seq_num[17];
    char id[65];
    char next_id[65];
    char *text;
    char *text_msg_file;
    int32_t text_msg_set;
    int32_t text_msg_id;
    char next_type[2];
    char alias[2];
    char help_msg_id[17];
    char *help_msg_loc;
    char *help_msg_base;
    char *help_msg_book;
};
static_assert(sizeof(pn_menu_opt) == 232 && offsetof(pn_menu_opt, id_seq_num) == 12 &&
                  offsetof(pn_menu_opt, next_id) == 94 && offsetof(pn_menu_opt, text) == 160 &&
                  offsetof(pn_menu_opt, text_msg_set) == 176 && offsetof(pn_menu_opt, next_type) == 184 &&
                  offsetof(pn_menu_opt, help_msg_id) == 188 && offsetof(pn_menu_opt, help_msg_loc) == 208 &&
                  offsetof(pn_menu_opt, help_msg_book) == 224,
              "pn_menu_opt layout");

// The longest variable text of an entry.
inline constexpr int32_t kPnTextWidth = 1024;

#define PN_ELEM(field, type, size) \
    {const_cast<char *>(#field), type, offsetof(pn_menu_opt, field), size, nullptr, nullptr, 0, nullptr, -1, 0}
inline ClassElem pn_menu_opt_elems[] = {
    PN_ELEM(id_seq_num, VYR_CHAR, 17),     PN_ELEM(id, VYR_CHAR, 65),
    PN_ELEM(next_id, VYR_CHAR, 65),        PN_ELEM(text, VYR_VCHAR, kPnTextWidth),
    PN_ELEM(text_msg_file, VYR_VCHAR, kPnTextWidth),  PN_ELEM(text_msg_set, VYR_LONG, 4),
    PN_ELEM(text_msg_id, VYR_LONG, 4),     PN_ELEM(next_type, VYR_CHAR, 2),
    PN_ELEM(alias, VYR_CHAR, 2),           PN_ELEM(help_msg_id, VYR_CHAR, 17),
    PN_ELEM(help_msg_loc, VYR_VCHAR, kPnTextWidth),   PN_ELEM(help_msg_base, VYR_VCHAR, kPnTextWidth),
    PN_ELEM(help_msg_book, VYR_VCHAR, kPnTextWidth),
};
#undef PN_ELEM

inline StringClxn pn_menu_opt_STRINGS = {const_cast<char *>("pn_menu_opt.vc"), 0, nullptr, nullptr, 0, {0, 0}};

inline Class pn_menu_opt_CLASS = {VYR_BEGIN_MAGIC,
                                  const_cast<char *>("pn_menu_opt"),
                                  sizeof(pn_menu_opt),
                                  static_cast<int32_t>(sizeof pn_menu_opt_elems / sizeof pn_menu_opt_elems[0]),
                                  pn_menu_opt_elems,
                                  &pn_menu_opt_STRINGS,
                                  0, nullptr, nullptr, 0, 0, nullptr, 0, {}, 0, VYR_END_MAGIC};

#endif
