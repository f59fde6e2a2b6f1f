// Lists, dictionaries and their iterators.
#include "slist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "xstring.h"

namespace {

// An element that counts its live instances.
struct Counted {
    // Goes up in both constructors and down in the destructor. Assignment creates no object and so
    // leaves it alone. A total back at 0 means that each element was destroyed.
    static int live;
    explicit Counted(int v = 0) : value(v) { ++live; }
    Counted(const Counted &o) : value(o.value) { ++live; }
    Counted &operator=(const Counted &) = default;
    ~Counted() { --live; }
    int value;
};
int Counted::live = 0;

// The forwarding reference accepts both a temporary and a named iterator. The walk begins wherever
// the iterator stands, without calling init, and leaves a named one at its end.
template <class It>
std::vector<int> walk_ints(It &&it) {
    std::vector<int> seen;
    for (; it.more(); it.next()) seen.push_back(it());
    return seen;
}

// Collects the keys in walk order, newest first, so one comparison covers contents, order and
// unwanted duplicates.
template <class D>
std::vector<std::string> keys_of(const D &d) {
    std::vector<std::string> seen;
    for (dictionaryPCIterator<xstring, xstring> it(d); it.more(); it.next())
        seen.push_back(static_cast<const char *>(it()->keyField));
    return seen;
}

TEST(ListTable, AddsAtTheFront) {
    slist<int> list;
    EXPECT_EQ(list.isEmpty(), 1);
    list.removeFirst();  // nothing on an empty list
    list.deleteAll();
    EXPECT_EQ(list.Length(), 0);
    listCIterator<int> empty(list);
    // On an empty list init, more and next all return 0, so the standard loop body never runs.
    EXPECT_EQ(empty.init(), 0);
    EXPECT_EQ(empty.more(), 0);
    EXPECT_EQ(empty.next(), 0);

    for (int v : {1, 2, 3}) list.Add(v);
    EXPECT_EQ(walk_ints(listCIterator<int>(list)), (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(list.Length(), 3);
    EXPECT_EQ(list.Includes(2), 1);
    EXPECT_EQ(list.Includes(4), 0);
    // The front is the newest element, so 3 goes and not 1.
    list.removeFirst();
    EXPECT_EQ(walk_ints(listCIterator<int>(list)), (std::vector<int>{2, 1}));
    EXPECT_EQ(list.Length(), 2);

    // init starts the walk over; operator= replaces the current element.
    listIterator<int> it(list);
    it.next();
    // Writes through to the list element the iterator stands on, here 1 in the list 2, 1, which
    // becomes 2, 7.
    it = 7;
    EXPECT_EQ(it.init(), 1);
    EXPECT_EQ(walk_ints(it), (std::vector<int>{2, 7}));
    list.deleteAll();
    EXPECT_EQ(list.isEmpty(), 1);
    EXPECT_EQ(list.Length(), 0);
}

// Which operations delete the elements: an slistP's do, an slist of
// pointers' do not.
TEST(ListTable, OwnershipOfPointerElements) {
    // Each row runs the same operation on a list that does not own its elements and on one that
    // does. An empty on_slist means that only the slistP side is tried.
    struct Row {
        const char *name;
        std::function<void(slist<Counted *> &)> on_slist;
        std::function<void(slistP<Counted *> &)> on_slistP;
        int deleted;  // of the three elements, by the slistP
    };
    const std::vector<Row> rows = {
        {"deleteAll", [](auto &l) { l.deleteAll(); }, [](auto &l) { l.deleteAll(); }, 3},
        {"removeFirst", [](auto &l) { l.removeFirst(); }, [](auto &l) { l.removeFirst(); }, 1},
        {"removeCurrent", nullptr,
         [](auto &l) {
             listP_Iterator<Counted *> it(l);
             it.next();
             it.removeCurrent();
         },
         1},
        {"replace the current element", [](auto &l) {
             listIterator<Counted *> it(l);
             it = nullptr;
         },
         [](auto &l) {
             listP_Iterator<Counted *> it(l);
             it = nullptr;
         },
         1},
    };
    for (const auto &row : rows) {
        // Keeps the pointers outside the plain list, which will not delete them, so the test can
        // count them after the list is gone and then free them itself.
        std::vector<Counted *> kept;
        {
            slist<Counted *> plain;
            for (int i = 0; i < 3; ++i) kept.push_back(new Counted(i));
            for (Counted *c : kept) plain.Add(c);
            if (row.on_slist) row.on_slist(plain);
        }
        // Checked after the list's scope has closed, so it covers the destructor as well as the
        // row's operation.
        EXPECT_EQ(Counted::live, 3) << row.name << ": an slist deleted an element";
        for (Counted *c : kept) delete c;

        auto owning = std::make_unique<slistP<Counted *>>();
        for (int i = 0; i < 3; ++i) owning->Add(new Counted(i));
        row.on_slistP(*owning);
        // For example, removeFirst deletes one of three and leaves 2. Replacing the current
        // element with null also deletes the old one, although the list keeps its length.
        EXPECT_EQ(Counted::live, 3 - row.deleted) << row.name;
        // Destroying the list has to delete whatever the operation left, including a list that now
        // holds a null pointer.
        owning.reset();
        EXPECT_EQ(Counted::live, 0) << row.name << ": destroying an slistP";
    }
}

// The standard loop with removeCurrent visits every element once.
TEST(ListTable, RemoveCurrentInTheLoopSkipsNothing) {
    // Elements are added at the front, so 6 is visited first and 1 last. The sets cover no
    // removal, the first and the last element, neighbours at either end, every second element, and
    // the whole list.
    const std::vector<std::vector<int>> removals = {{}, {6}, {1}, {6, 5}, {1, 2}, {2, 4, 6}, {1, 2, 3, 4, 5, 6}};
    for (const auto &remove : removals) {
        slistP<Counted *> list;
        for (int v = 1; v <= 6; ++v) list.Add(new Counted(v));
        std::vector<int> visited, kept;
        for (listP_Iterator<Counted *> it(list); it.more(); it.next()) {
            // Copied before the removal, because removeCurrent deletes the element that it()
            // points to.
            int v = it()->value;
            visited.push_back(v);
            // The loop still calls next after a removal, so removeCurrent must leave the iterator
            // where next leads to the following element: after 6 is removed, next has to give 5,
            // not 4.
            if (std::find(remove.begin(), remove.end(), v) != remove.end()) it.removeCurrent();
        }
        EXPECT_EQ(visited, (std::vector<int>{6, 5, 4, 3, 2, 1}));
        for (listPCIterator<Counted *> it(list); it.more(); it.next()) kept.push_back(it()->value);
        std::vector<int> want;
        for (int v = 6; v >= 1; --v)
            if (std::find(remove.begin(), remove.end(), v) == remove.end()) want.push_back(v);
        EXPECT_EQ(kept, want);
        EXPECT_EQ(list.Length(), static_cast<int>(want.size()));
        // The live count has to match the length: a higher one would mean that an element was
        // unlinked but not deleted.
        EXPECT_EQ(Counted::live, static_cast<int>(want.size()));
    }
    EXPECT_EQ(Counted::live, 0);
}

TEST(ListDeathTest, NoCurrentElementStops) {
    slistP<Counted *> list;
    listP_Iterator<Counted *> on_empty(list);
    EXPECT_DEATH(on_empty(), "programming error: list iterator used without a current element");
    list.Add(new Counted(1));
    // After the first removal there is no current element until next is called, so the second
    // removal stops the process. Both happen in a child process, and the parent's list keeps its
    // element.
    EXPECT_DEATH(
        {
            listP_Iterator<Counted *> it(list);
            it.removeCurrent();
            it.removeCurrent();
        },
        "programming error: list iterator");
    EXPECT_DEATH(
        {
            slist<int> empty;
            listIterator<int> it(empty);
            it = 3;
        },
        "programming error: list iterator");
}

TEST(DictionaryTable, LookupsAndOrder) {
    dictionaryP<xstring, xstring> d;
    // The two-argument constructor joins its texts, so key x gets the value v-x.
    for (const char *k : {"x", "y", "z"}) d[k] = xstring("v-", k);
    EXPECT_EQ(keys_of(d), (std::vector<std::string>{"z", "y", "x"}));

    // operator[]: a new key adds exactly one entry with the initial value.
    xstring &fresh = d["new"];
    // No initial value was given to the dictionary, so a new key starts as a null xstring.
    EXPECT_EQ(fresh.null_string(), 1);
    EXPECT_EQ(keys_of(d).size(), 4u);
    d["new"] = "set";
    // A bare lookup of an existing key neither adds an entry nor moves it to the front, as the
    // unchanged order below shows.
    d["x"];
    EXPECT_EQ(keys_of(d), (std::vector<std::string>{"new", "z", "y", "x"}));

    // Val sets rc to 0 when the key is found and to 1 when it is not. In the second case it
    // returns the initial value, so rc is what tells an absent key from one that holds that value.
    int rc = -1;
    EXPECT_STREQ(static_cast<const char *>(d.Val("x", rc)), "v-x");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(d.Val("absent", rc).null_string(), 1);
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(d.includesKey("y"), 1);
    EXPECT_EQ(d.includesKey("absent"), 0);
    EXPECT_EQ(d.associatedWith("absent"), nullptr);
    EXPECT_STREQ(static_cast<const char *>(d.associatedWith("new")->value()), "set");

    // addNew: one entry in front with its value, found by every lookup.
    d.addNew("added", "a");
    EXPECT_EQ(keys_of(d), (std::vector<std::string>{"added", "new", "z", "y", "x"}));
    EXPECT_STREQ(static_cast<const char *>(d.Val("added", rc)), "a");
    EXPECT_EQ(rc, 0);
    // Assigning through operator[] must find the entry that addNew made: the count stays at 5 and
    // the value changes from a to b.
    d["added"] = "b";
    EXPECT_EQ(keys_of(d).size(), 5u);
    EXPECT_STREQ(static_cast<const char *>(d.Val("added", rc)), "b");

    // A null key is a key like any other; it never equals the empty one.
    d[xstring()] = "null key";
    EXPECT_EQ(d.includesKey(""), 0);
    EXPECT_STREQ(static_cast<const char *>(d.Val(xstring(), rc)), "null key");

    dictionaryP<xstring, xstring> with_initial("none");
    EXPECT_STREQ(static_cast<const char *>(with_initial.Val("a", rc)), "none");
    EXPECT_EQ(rc, 1);
    // Looking up an absent key with Val adds nothing, unlike operator[].
    EXPECT_EQ(with_initial.isEmpty(), 1);
}

// The keys go in as a, b, c, d and are walked from d to a, so the rows remove nothing, the front,
// a middle entry and the very last one.
TEST(DictionaryTable, RemoveKey) {
    struct Row {
        const char *key;
        std::vector<std::string> left;
    } rows[] = {
        {"absent", {"d", "c", "b", "a"}}, {"d", {"c", "b", "a"}}, {"b", {"d", "c", "a"}}, {"a", {"d", "c", "b"}},
    };
    for (const auto &row : rows) {
        dictionaryP<xstring, xstring> d;
        for (const char *k : {"a", "b", "c", "d"}) d[k] = k;
        d.removeKey(row.key);
        EXPECT_EQ(keys_of(d), row.left) << row.key;
    }
}

// A dictionary (not P) releases the associations it drops: the values in
// them are destroyed.
TEST(DictionaryTable, DictionaryReleasesItsAssociations) {
    {
        dictionary<xstring, Counted> d{Counted(-1)};
        // Measured after construction, so the test does not depend on how many copies of the
        // initial value the dictionary keeps.
        const int baseline = Counted::live;  // the initial value
        d["a"].value = 1;
        d["b"].value = 2;
        // Exactly one value per new key: a copy left over from the insertion would raise the count
        // above baseline + 2.
        EXPECT_EQ(Counted::live, baseline + 2);
        std::vector<int> seen;
        for (dictionaryIterator<xstring, Counted> it(d); it.more(); it.next()) seen.push_back(it()->valueField.value);
        EXPECT_EQ(seen, (std::vector<int>{2, 1}));
        d.deleteAll();
        // The two values are gone but the initial value stays, since later insertions still need
        // it.
        EXPECT_EQ(Counted::live, baseline);
        EXPECT_EQ(d.isEmpty(), 1);
        // The dictionary is usable after deleteAll, and a key added now starts from the initial
        // value -1 again.
        d["c"];
        EXPECT_EQ(d["c"].value, -1);
    }
    // Checked outside the block, once the dictionary and its initial value have been destroyed
    // too.
    EXPECT_EQ(Counted::live, 0);
}

}  // namespace
