// relocate_apply [-p progname] -s srcvyr -d dstvyr [-d dstvyr ...]
// Commits the move-request markers that relocate_test -w recorded in the
// source directory into each destination: every marked group loses its
// "STICKY_LOCATION" row there and every sticky marker becomes the group's
// new one.  Each destination is one write (a failure leaves it as it was);
// the markers leave the source only when everything succeeded, so a failed
// run can be repeated.  Statuses: 0; 1 when anything failed; 2 usage.
#include <string>
#include <vector>

#include "clrelocate.h"
#include "orvex_classes.h"

namespace {

using clrelocate::Reporter;

constexpr const char *kOwnName = "relocate_apply";
constexpr const char *kOptions = "s:d:p:h";
constexpr const char *kUsage = "Usage: %s%s [-p progname] [-s srcvyr] [-d dstvyr] [[-d dstvyr]]\n";

struct Apply {
    Reporter r;
    std::string source;
    bool have_source = false;
    std::vector<ORVEXresource> markers;

    explicit Apply(const char *progname) : r(progname) {}

    void getsourceVYR(const char *dir) {
        if (have_source) {
            r.error(58, "%s: Already have -s argument (source VYR).\n", r.prog());
            return;
        }
        have_source = true;
        source = dir;
        if (!clrelocate::select_dir(r, source)) return;
        if (clcmd::read_objects(&ORVEXresource_CLASS, clrelocate::kMarkersBare, markers) != 0)
            r.error(36, "%s: Error reading resources from VYR in %s.\n", r.prog(), source.c_str());
    }

    void commitdestVYR(const char *dir) {
        if (!have_source) {
            r.error(59, "%s: Must have -s flag (sourceVYR) before -d (destination).\n", r.prog());
            return;
        }
        if (!clrelocate::select_dir(r, dir)) return;
        if (commit_into() != 0)
            r.error(60, "%s: failure committing VYR markers in directory %s\n    : %s.\n", r.prog(), dir,
                    clrelocate::db_text());
    }

    // The removals and the additions of one destination as one write.
    int commit_into() {
        Class *cls = vyr_mount_class(ORVEXresource_CLASS.classname);
        if (cls == nullptr || cls == reinterpret_cast<Class *>(-1)) return -1;
        clstage::Stage stage;
        if (stage.begin({&ORVEXresource_CLASS}) != 0) return -1;
        for (const ORVEXresource &m : markers) {
            std::string crit = vyr::crit_equal("name", clrelocate::kStickyLocation) + " AND " +
                               vyr::crit_equal("group", clcmd::text_of(m.group));
            if (vyr_rm_obj(&ORVEXresource_CLASS, crit.c_str()) < 0) return -1;
        }
        for (const ORVEXresource &m : markers) {
            if (clcmd::text_of(m.name) != clrelocate::kStickyMarker) continue;
            ORVEXresource row{};
            clcmd::put(row.group, clcmd::text_of(m.group));
            clcmd::put(row.name, clrelocate::kStickyLocation);
            clcmd::put(row.value, clcmd::text_of(m.value));
            row.id = 0;
            if (vyr_add_obj(&ORVEXresource_CLASS, &row) < 0) return -1;
        }
        return stage.commit();
    }

    void delete_request_markers() {
        if (!clrelocate::select_dir(r, source)) return;
        if (vyr_rm_obj(&ORVEXresource_CLASS, clrelocate::kMarkersQuoted) < 0)
            r.error(39, "%s: failure clearing request markers from VYR\n    : %s.\n", r.prog(), clrelocate::db_text());
    }
};

int run(clcmd::Command &cmd) {
    Apply a(cmd.progname());
    for (const clcmd::Option &o : cmd.options()) {
        switch (o.letter) {
            case 's': a.getsourceVYR(o.arg); break;
            case 'd': a.commitdestVYR(o.arg); break;
            case 'p': a.r.rename(o.arg); break;
            case 'h': a.r.usage(57, kUsage, kOwnName); return clcmd::kOk;
            default: return a.r.option_error(o, kOptions, 57, kUsage, kOwnName);
        }
    }
    if (!cmd.operands().empty()) {
        a.r.usage(57, kUsage, kOwnName);
        return clrelocate::kUsageStatus;
    }
    if (a.r.errors() == 0 && a.have_source) a.delete_request_markers();
    if (a.r.errors() == 0) return clcmd::kOk;
    a.r.note(56, "%s: Errors exist: may have only partially committed migration requests.\n", a.r.prog());
    return 1;
}

}  // namespace

CLCMD_PROGRAM({
    .names = {{"relocate_apply", run}},
    .purpose = "Commits recorded resource-group move requests into configuration directories.",
    .options = "s:d:p:h",
    .repository = clcmd::kRepoSelected,
    .usage = {CL_UTILITIES_CAT, 4, 57, kUsage},
    .usage_status = clrelocate::kUsageStatus,
})
