// Singly linked lists, dictionaries and their iterators of the helper
// programs' utility classes.
//
// Every list adds at its front: a list holds its elements newest first, and
// so do the dictionaries, which are lists of key/value associations; every
// walk and every lookup (a linear scan) sees the newest entry first.
//
//   slist<T>        owns its links, not what a pointer element points to
//   slistP<T>       T a pointer type: owns its links and, through them, the
//                   elements (every link it deletes deletes its element)
//   dictionary<K,V> over slist of association pointers; it releases the
//                   associations it drops (deleteAll, destructor)
//   dictionaryP<K,V> over slistP: its list owns the associations
//
// The iterators stand on the first element when made; the loop is
//
//   for (listIterator<T> it(list); it.more(); it.next()) use(it());
//
// and an slistP iterator's removeCurrent inside that loop skips nothing.
// Lists and dictionaries are not copied (copying is deleted).
//
// Reading the element without a current one (operator()), replacing it
// (operator=) or removing it (removeCurrent) is a programming error that
// stops the process (progerr.h).  Memory exhaustion ends the process.  No
// object here may be used from several threads at once.
#ifndef ORVEXRD_SLIST_H
#define ORVEXRD_SLIST_H

#include <memory>
#include <type_traits>

#include "progerr.h"

template <class T>
struct llink {
    llink(T v, llink *next) : value(v), ptrToNextLink(next) {}
    T value;
    llink *ptrToNextLink;  // NULL in the last link
};

// A link that owns the element its value points to.
template <class T>
struct llinkP {
    llinkP(T v, llinkP *next) : value(v), ptrToNextLink(next) {}
    llinkP(const llinkP &) = delete;
    llinkP &operator=(const llinkP &) = delete;
    ~llinkP() { delete value; }
    T value;
    llinkP *ptrToNextLink;
};

namespace utilclass_detail {

template <class T, class List, class Link, class Base>
class list_walk;

// What slist and slistP share; Link decides whether elements are owned.
template <class T, class Link>
class basic_slist {
public:
    basic_slist() = default;
    basic_slist(const basic_slist &) = delete;
    basic_slist &operator=(const basic_slist &) = delete;
    virtual ~basic_slist() { basic_slist::deleteAll(); }

    // Puts value in front of the first element.
    virtual void Add(T value) {
        ptrToFirstLink = new Link(value, ptrToFirstLink);
        ++length;
    }
    virtual void deleteAll() {
        while (ptrToFirstLink != nullptr) {
            Link *next = ptrToFirstLink->ptrToNextLink;
            delete ptrToFirstLink;
            ptrToFirstLink = next;
        }
        length = 0;
    }
    // 1 when some element == value (for pointers: the same pointer).
    virtual int Includes(T value) const {
        for (const Link *l = ptrToFirstLink; l != nullptr; l = l->ptrToNextLink)
            if (l->value == value) return 1;
        return 0;
    }
    // Deletes the first element; nothing on an empty list.
    virtual void removeFirst() {
        if (ptrToFirstLink == nullptr) return;
        Link *first = ptrToFirstLink;
        ptrToFirstLink = first->ptrToNextLink;
        --length;
        delete first;
    }
    virtual int Length() const { return length; }
    int isEmpty() const { return ptrToFirstLink == nullptr; }

private:
    template <class, class, class, class>
    friend class list_walk;

    Link *ptrToFirstLink = nullptr;
    int length = 0;  // invariant: the number of links reachable from ptrToFirstLink
};

}  // namespace utilclass_detail

template <class T>
class slist : public utilclass_detail::basic_slist<T, llink<T>> {};

template <class T>
class slistP : public utilclass_detail::basic_slist<T, llinkP<T>> {};

// Iterator interfaces.
template <class T>
class iterator {
public:
    virtual ~iterator() = default;
    virtual int init() = 0;
    virtual int more() = 0;
    virtual T operator()() = 0;
    virtual int next() = 0;
    virtual void operator=(T value) = 0;
};

template <class T>
class citerator {
public:
    virtual ~citerator() = default;
    virtual int init() = 0;
    virtual int more() = 0;
    virtual T operator()() = 0;
    virtual int next() = 0;
};

namespace utilclass_detail {

// The walk shared by the four list iterators.  previousLink is NULL before
// the first element; currentLink is NULL when there is no current element
// (past the end, or just removed).
template <class T, class List, class Link, class Base>
class list_walk : public Base {
public:
    explicit list_walk(List &list) : theList(list) { list_walk::init(); }
    list_walk(const list_walk &) = delete;

    int init() override {
        previousLink = nullptr;
        currentLink = theList.ptrToFirstLink;
        return currentLink != nullptr;
    }
    int more() override {
        if (currentLink == nullptr && previousLink != nullptr) currentLink = previousLink->ptrToNextLink;
        return currentLink != nullptr;
    }
    int next() override {
        if (currentLink != nullptr) {
            previousLink = currentLink;
            currentLink = currentLink->ptrToNextLink;
        } else {
            currentLink = previousLink != nullptr ? previousLink->ptrToNextLink : theList.ptrToFirstLink;
        }
        return currentLink != nullptr;
    }
    T operator()() override { return current()->value; }

protected:
    Link *current() const {
        if (currentLink == nullptr) utilclass_stop("list iterator used without a current element");
        return currentLink;
    }
    // Unlinks the current link and returns it; the iterator is left without a
    // current element and the next next() stands on the removed one's
    // successor.
    Link *unlink_current() {
        Link *gone = current();
        if (previousLink != nullptr)
            previousLink->ptrToNextLink = gone->ptrToNextLink;
        else
            theList.ptrToFirstLink = gone->ptrToNextLink;
        --theList.length;
        currentLink = nullptr;
        return gone;
    }

    Link *currentLink = nullptr;
    Link *previousLink = nullptr;
    List &theList;
};

}  // namespace utilclass_detail

template <class T>
class listIterator : public utilclass_detail::list_walk<T, slist<T>, llink<T>, iterator<T>> {
public:
    explicit listIterator(slist<T> &list) : listIterator::list_walk(list) {}
    // Replaces the current element.
    void operator=(T value) override { this->current()->value = value; }
};

template <class T>
class listCIterator : public utilclass_detail::list_walk<T, const slist<T>, llink<T>, citerator<T>> {
public:
    explicit listCIterator(const slist<T> &list) : listCIterator::list_walk(list) {}
};

template <class T>
class listP_Iterator : public utilclass_detail::list_walk<T, slistP<T>, llinkP<T>, iterator<T>> {
public:
    explicit listP_Iterator(slistP<T> &list) : listP_Iterator::list_walk(list) {}
    // Replaces the current element; the list owns its elements, so the one
    // replaced is deleted (unless it is value itself).
    void operator=(T value) override {
        llinkP<T> *l = this->current();
        if (l->value != value) {
            delete l->value;
            l->value = value;
        }
    }
    // Deletes the current element with its link.
    void removeCurrent() { delete this->unlink_current(); }
};

template <class T>
class listPCIterator : public utilclass_detail::list_walk<T, const slistP<T>, llinkP<T>, citerator<T>> {
public:
    explicit listPCIterator(const slistP<T> &list) : listPCIterator::list_walk(list) {}
};

template <class K, class V>
class association {
public:
    association(K key, V value) : valueField(value), keyField(key) {}
    K key() const { return keyField; }
    V value() const { return valueField; }

    V valueField;
    const K keyField;  // never changes after construction
};

template <class K, class V>
class dictionaryIterator;
template <class K, class V>
class dictionaryPCIterator;

namespace utilclass_detail {

// What both dictionaries do over their list of association pointers.
template <class K, class V, class List>
class basic_dictionary {
public:
    using entry = association<K, V>;

    basic_dictionary(const basic_dictionary &) = delete;
    basic_dictionary &operator=(const basic_dictionary &) = delete;

    // The newest association whose key == key (two null xstring keys are
    // equal); NULL when none.  It stays valid until the entry is removed.
    entry *associatedWith(K key) const {
        for (Walk it(data); it.more(); it.next())
            if (it()->keyField == key) return it();
        return nullptr;
    }
    int includesKey(K key) const { return associatedWith(key) != nullptr; }
    // The value under key; a missing key gets a new entry (a copy of the
    // initial value) in front.  The reference stays valid until the entry is
    // removed.
    V &operator[](K key) {
        entry *found = associatedWith(key);
        if (found == nullptr) {
            auto made = std::make_unique<entry>(key, initialValue);
            data.Add(made.get());
            found = made.release();
        }
        return found->valueField;
    }
    // Puts a new entry in front without looking for the key: for a caller
    // that knows the key is absent (the lookups are linear scans, so filling
    // a dictionary through operator[] takes time quadratic in its size).
    void addNew(K key, V value) {
        auto made = std::make_unique<entry>(key, value);
        data.Add(made.get());
        made.release();
    }
    int isEmpty() const { return data.isEmpty(); }

protected:
    explicit basic_dictionary(V initial) : initialValue(initial) {}
    ~basic_dictionary() = default;

    using Walk = std::conditional_t<std::is_same_v<List, slist<entry *>>, listCIterator<entry *>,
                                    listPCIterator<entry *>>;

    List data;
    V initialValue;  // what a new entry starts from
};

}  // namespace utilclass_detail

template <class K, class V>
class dictionary : public utilclass_detail::basic_dictionary<K, V, slist<association<K, V> *>> {
public:
    explicit dictionary(V initialValue) : dictionary::basic_dictionary(initialValue) {}
    ~dictionary() { deleteAll(); }
    // Forgets every entry and releases its association.
    void deleteAll() {
        for (listCIterator<association<K, V> *> it(this->data); it.more(); it.next()) delete it();
        this->data.deleteAll();
    }

private:
    friend class dictionaryIterator<K, V>;
};

template <class K, class V>
class dictionaryP : public utilclass_detail::basic_dictionary<K, V, slistP<association<K, V> *>> {
public:
    // The initial value is V constructed from 0 (a null text for xstring).
    dictionaryP() : dictionaryP::basic_dictionary(V(0)) {}
    explicit dictionaryP(V initialValue) : dictionaryP::basic_dictionary(initialValue) {}
    void deleteAll() { this->data.deleteAll(); }
    // Deletes every entry whose key == key.
    void removeKey(K key) {
        for (listP_Iterator<association<K, V> *> it(this->data); it.more(); it.next())
            if (it()->keyField == key) it.removeCurrent();
    }
    // A copy of the value under key and rc 0; a copy of the initial value and
    // rc 1 when the key is absent.
    V Val(K key, int &rc) const {
        const association<K, V> *found = this->associatedWith(key);
        rc = found == nullptr ? 1 : 0;
        return found == nullptr ? this->initialValue : found->valueField;
    }

private:
    friend class dictionaryPCIterator<K, V>;
};

// A list iterator over a dictionary's associations.
template <class K, class V>
class dictionaryIterator : public listIterator<association<K, V> *> {
public:
    explicit dictionaryIterator(dictionary<K, V> &d) : dictionaryIterator::listIterator(d.data) {}
};

// A const list iterator over a dictionaryP's associations.
template <class K, class V>
class dictionaryPCIterator : public listPCIterator<association<K, V> *> {
public:
    explicit dictionaryPCIterator(const dictionaryP<K, V> &d) : dictionaryPCIterator::listPCIterator(d.data) {}
};

#endif  // ORVEXRD_SLIST_H
