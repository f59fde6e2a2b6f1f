// Class descriptors: validation of a caller's Class record, the descriptor
// as a class file stores it, and the Class records the library owns.
#ifndef VYR_DESCRIPTOR_H
#define VYR_DESCRIPTOR_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vyr.h"

namespace vyr {

// Largest object the layer stores.  Far above every class of the system;
// it bounds the allocations a damaged class file can ask for.
constexpr int32_t kMaxStructSize = 1 << 24;
// The object header: _id, _reserved, _scratch.
constexpr int32_t kHeaderSize = 12;

struct ElemDesc {
    std::string name;
    int32_t type = 0;
    int32_t offset = 0;
    int32_t size = 0;
};

struct Descriptor {
    std::string classname;
    int32_t structsize = 0;
    std::vector<ElemDesc> elems;
};

bool is_identifier(const char *s);
// A class name usable as a file name inside the repository.
bool is_class_name(const char *s);

bool is_text_type(int32_t type);     // compared as text (also VYR_VCHAR)
bool is_integer_type(int32_t type);  // VYR_SHORT, VYR_LONG, VYR_ULONGLONG

// Bytes an element occupies inside the object.
int32_t elem_width(int32_t type, int32_t size);

// Cheap checks on every call: NULL (VYR_E_NULLCLASS), the magic numbers and
// the class name (VYR_E_BADMAGIC).  0 when usable.
int check_class_header(const Class *cls);

// The whole layout: see "A valid Class" in vyr.h.  0 or VYR_E_BADMAGIC.
int validate_layout(const Descriptor &d);

Descriptor descriptor_of(const Class &cls);

// Same structsize and the same elements (name, type, offset, size) in the
// same order.  The class name is not compared: the file name is the class.
bool same_layout(const Class &cls, const Descriptor &d);

// A Class record with its own storage, built from a stored descriptor.
class OwnedClass {
public:
    explicit OwnedClass(const Descriptor &d);
    OwnedClass(const OwnedClass &) = delete;
    OwnedClass &operator=(const OwnedClass &) = delete;
    Class *get() { return &cls_; }

private:
    Class cls_{};
    std::string classname_;
    std::vector<std::string> names_;
    std::vector<ClassElem> elems_;
    std::string clxnname_;
    StringClxn clxn_{};
};

}  // namespace vyr

#endif
