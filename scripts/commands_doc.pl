#!/usr/bin/perl
# Writes the command reference (docs/commands.md) from the sources:
#   - every program row of the command skeleton (CLCMD_PROGRAM in the
#     configuration and event commands): its names, purpose, usage text and
#     exit statuses;
#   - the programs outside the skeleton, from the table below: the usage
#     text of the function or constant named there, with the purpose and
#     exit statuses the table gives.
# A usage text is read from the code that prints it: the default texts of
# its catalogue messages (or its plain literals), in order, each "%s" (or
# "%1$s") filled with the literal argument printed there, else with the
# program name.
#
#   perl scripts/commands_doc.pl SOURCE_DIR OUTPUT_FILE
#
# Exit status 0; 1 when a row has no purpose or a usage text cannot be read
# (the message names the file), so that a new command cannot go undocumented.
use strict;
use warnings;
use feature 'state';

my ($src, $out) = @ARGV;
die "usage: $0 source-dir output-file\n" unless defined $out;

# The programs outside the skeleton:
#   name | source file | usage function or constant ("-": none) | options
#   (outside_options below) | exit statuses | purpose
my @outside = map { [ split /\s*\|\s*/ ] } grep { /\S/ && !/^\s*#/ } split /\n/, <<'TABLE';
vyrget | platform/vyr/commands/vyrget.cpp | kUsage | getopt | 0 done; 1 usage; 2 the object database failed | Prints the objects of configuration classes as stanzas, optionally selected by a criterion.
vyradd | platform/vyr/commands/vyradd.cpp | kUsage | - | 0 done; 1 usage; 2 the stanza file or the object database failed | Adds the objects of a stanza file to the configuration classes.
starttuq | platform/tuq/commands/starttuq.cpp | usage | getopt | 0 started; 1 usage or refused | Starts a subsystem under the subsystem controller.
stoptuq | platform/tuq/commands/stoptuq.cpp | usage | getopt | 0 stopped; 1 usage or refused | Stops a subsystem under the subsystem controller.
lstuq | platform/tuq/commands/lstuq.cpp | usage | getopt | 0 listed; 1 usage; else the controller's code | Lists subsystems and their states.
refresh | platform/tuq/commands/refresh.cpp | usage | getopt | 0 done; 1 usage or refused | Asks a subsystem to re-read its configuration.
tuqedit | platform/tuq/commands/tuqedit.cpp | usage | getopt | 0 done; 1 usage or refused | Adds, changes or removes a subsystem definition of the controller.
subsys_probe | platform/tuq/commands/subsys_probe.cpp | main | - | 0 the subsystem is not active (or not defined, or no controller); 1 it is active or stopping; 2 usage, not root or an unreadable reply | Tells whether a subsystem is active.
hwdev_sync | platform/hwdev/src/hwdev_sync.cpp | main | - | 0 done; 1 usage; 2 a class could not be rewritten | Rewrites the node's device classes (interfaces, serial ports) from the kernel.
qnametabedit | platform/hosttable/src/qnametabedit.cpp | usage | -a: -c: -h: | 0 the table was changed; 1 the table was already as asked (nothing written); 2 usage, a refused argument, or the table could not be read or written (nothing changed) | Adds a line to the host table "/etc/hosts", or adds the names an address's line lacks; the verification's corrective action for the host table runs it.
nodelinkd | usr/sbin/cluster/nodelinkd/nodelinkd_main.cpp | - | getopt usr/sbin/cluster/nodelinkd/nodelinkd.cpp | runs until stopped | The node communication daemon: one authenticated connection to each other node, remote commands, file copies, class reads, timer services.
nodelinkd_admin | usr/sbin/cluster/nodelinkd/nodelinkd_admin.cpp | usage | getopt | 0 "Command successful"; 1 otherwise | Sends the node communication daemon a request through its controller (stop, refresh, trace, enable, disable).
hostcmd_run | usr/sbin/cluster/nodelinkd/hostcmd_run.cpp | kUsage | -p -n | the command's own exit status; 127 the command was not found on the node (the node's shell's status; a product program that is not there ends with 126 instead); 1 usage or no connection (a line says why the daemon refused the node: this node is not in a cluster definition yet, the node is no node of the definition the daemon read, the daemon works as a single system, the node's daemon did not take the login, or the node was not reached); 255 the connection ended before the command's exit status came back ("Communication error, see logfile" on standard error, then a line that names the node and this node's daemon log, "/var/orvex/nodelinkd/nodelinkd.log" by default), as on the first run after the node was cut off, or the command ended by a signal; from the remote shell on the node, when the command could not be started there: 121 the command line was refused ("Access denied"), 124 the identity the command runs as could not be taken, 120, 122, 123 and 125 no memory, terminal, session or terminal mode, 126 the program could not be run | Runs a command on another node through the daemons; its output and exit status come back.
hostpreset_run | usr/sbin/cluster/nodelinkd/hostcmd_run.cpp | kUsage | -p -n | the command's own exit status; 1 usage or no connection (a line says why the daemon refused the node, as for `hostcmd_run`); 255 the connection ended before the command's exit status came back ("Communication error, see logfile" and the line that names the node and the log, as for `hostcmd_run`), or the command ended by a signal; from the remote shell on the node, when the command could not be started there: 121 the command id or its arguments were refused ("Access denied"), 124 the identity the command runs as could not be taken, 120, 122, 123 and 125 no memory, terminal, session or terminal mode, 126 the program could not be run | Runs one command of the fixed preset table, by its id, on another node through the daemons.
file_transfer | usr/sbin/cluster/nodelinkd/file_transfer.cpp | usage | - | 0 copied; 1 usage or a failed copy; 255 no connection to the daemon | Copies one file to or from another node through the daemons.
cipher_issue | usr/sbin/cluster/nodelinkd/cipher_issue.cpp | usage | getopt | 0 done; 1 usage or failure | Makes, distributes and switches the keys that sign and encrypt the daemons' messages.
gvyrd | usr/sbin/cluster/gvyrd/gvyrd.cpp | - | - | 0 at the end of its conversation | The global object-database server, started by the daemon for a remote conversation.
gvyr_fetch | usr/sbin/cluster/gvyrd/gvyr_fetch.cpp | usage | getopt | 0 done; 1 usage or failure | Prints the objects of a class of another node.
gvyr_diff | usr/sbin/cluster/gvyrd/gvyr_diff.cpp | usage | getopt | 0 equal; 1 different, usage or the second read failed; 2 the node unreachable or the first read failed; 255 the local database | Compares a class between two nodes.
mondra | usr/sbin/cluster/mondraify/mondra/src/engine/entry.cpp | usage | getopt | the number of errors found (255 from 255 on); 0 after -l and -v; 255 usage or start-up failure; 1 a verification already runs, the log cannot be opened or no node is reached | Verifies the configuration against every node, reports errors per node, corrects some faults (-C yes).
trigger_fire | usr/sbin/cluster/events/cmd/trigger_fire.cpp | usage | getopt | the event's status (0 to 255; 255 for a script ended by a signal); 1 to 9 the event cannot be run; 1 usage, a node that cannot be reached or a directory that cannot be selected | Runs one event with its notify, pre-event, recovery and post-event commands.
repair_exec | usr/sbin/cluster/orvexrd/runner/repair_exec.cpp | - | -sport: -command: -script_id: -command_id: -result_node: -environment: | 0 at the end of its stream | Runs the cluster manager's recovery commands, one at a time.
hbevent_relay | usr/sbin/cluster/orvexrd/runner/hbevent_relay.cpp | - | - | 0 answered; 255 failure | Passes an adapter event to the cluster manager.
reconf_handoff | usr/sbin/cluster/orvexrd/runner/reconf_handoff.cpp | - | - | 0 answered; 255 failure | Passes the swap request that ends a dynamic reconfiguration to the cluster manager.
sentineld | usr/sbin/cluster/sentineld/sentineld.cpp | kUsageText | getopt | its verdict on the application; 14 usage | The application monitor daemon: watches processes or runs a monitor method.
sentineld_launch | usr/sbin/cluster/sentineld/sentineld_launch.cpp | - | -sport: -command: -script_id: -command_id: -result_node: -environment: | 0 both reports sent; 1 a required option missing or no socket; 3 a report not sent; 4 the socket not closed; 252 an empty environment text; 255 no log | Starts and restarts the monitor daemon for the resource manager.
sentinel_boot | usr/sbin/cluster/sentineld/sentinel_boot.cpp | - | getopt | 0 the application runs; 1 not confirmed; 239 to 251 a start-up failure (option, directory, servers, database, a daemon that could not be started) | Runs the start-up monitors of an application server before it starts.
bundlestate_show | usr/sbin/cluster/conductord/utils/bundlestate_show.cpp | print_usage | getopt | 0 every selected group reported; 1 usage, an unknown group, no answering manager or a failed request; 255 the configuration directory cannot be used | Prints the state of resource groups on the nodes, from the cluster manager.
conductor_notify | usr/sbin/cluster/conductord/utils/conductor_notify.cpp | print_usage | - | the manager's status; 255 usage or any error | Sends a request to the resource manager.
verb_dispatch | usr/sbin/cluster/conductord/utils/verb_dispatch.cpp | - | - | the manager's status; 1 any error | Passes a verb to the resource manager's worker.
candidate_query | usr/sbin/cluster/conductord/utils/candidate_query.cpp | print_usage | getopt | 0 done or -h; 1 any error | Asks the resource manager which node would take a group.
bundle_kick | usr/sbin/cluster/conductord/utils/bundle_kick.cpp | - | - | 0 done; 1 a failed request or more than one word | Asks the resource manager to act on a group.
mib_dump | usr/sbin/cluster/conductord/utils/mib_dump_main.cpp | - | -v -l -d: | 0 done; 255 usage; else the cluster-information layer's error number | Prints the cluster's status report in management-information-base form.
endpoint_create | usr/sbin/cluster/utilities/endpoint_create.cpp | print_usage | row | 0 done; 1 usage, an undefined network of -T, a missing interface name, an unresolvable label or a value too long; 255 database failures, undefined nodes and networks, bad device pairs, a refused interface or a failed write; after the write, the refresh's status when it fails | Adds interfaces, service labels, persistent labels and device pairs to the nodes.
endpoint_edit | usr/sbin/cluster/utilities/endpoint_edit.cpp | print_usage | row | 0 done; 1 usage or a label longer than its field; 255 database failures, undefined nodes, labels and networks, refused records or a failed write; after the write, the refresh's status when it fails | Changes an interface or label.
endpoint_delete | usr/sbin/cluster/utilities/endpoint_delete.cpp | print_usage | row | 0 done; 1 usage; 255 database failures, an undefined node, label or network, or a failed write; after the write, the refresh's status when it fails | Removes an interface or label.
segset_assign | usr/sbin/cluster/utilities/segset_assign.cpp | row | row | 0 done; 1 usage or a refused directory; 255 a refused value or failed store | Puts networks into global networks.
health_show | usr/sbin/cluster/utilities/health_show.cpp | - | -c | 0 printed; 1 no cluster manager answered; 255 the object database cannot be opened | Prints the state of the cluster's components on this node.
inetentry_reload | usr/sbin/cluster/utilities/inetentry_reload.cpp | main | getopt | 0 done; 1 usage or (with -d) a failed add | Reloads the node's network entries.
journal_flush | usr/sbin/cluster/utilities/journal_flush.cpp | - | - | 0 done; 1 a wrong number of arguments; else the error number of the step that failed | Writes the logs' buffers out.
level_poll | usr/sbin/cluster/utilities/level_poll.cpp | - | - | 0 done; 1 a node is lower or unreachable | Asks every node for its installed product level.
manifest_push | usr/sbin/cluster/utilities/manifest_push.cpp | syntax | -a -s -m | 0 every node received every file; 1 syntax and aborts; 255 a node or file failed, or the partial-files log cannot be read | Copies the files of the file collections to every other node (by hand or timed).
tracelevel_send | usr/sbin/cluster/utilities/tracelevel_send.cpp | - | -r -debug_on: -debug_off -c -cl | 0 the controller accepted the request; 255 any failure | Sets a daemon's trace level through the controller.
param_pack | usr/sbin/cluster/velqo/utilities/param_pack.cpp | - | -e | 0 | Encodes arguments into one word for the menu tool.
param_unpack | usr/sbin/cluster/velqo/utilities/param_unpack.cpp | - | - | 0 done; 1 the input ends inside a pair | Decodes the arguments that param_pack encoded.
portal_run | usr/sbin/cluster/qdx/cgi-bin/portal_run.cpp | - | getopt | the command's exit status; 255 usage or refused | The web front end's command runner (CGI, set-user-ID root): checks the session, runs one command.
portalnav_render | usr/sbin/cluster/qdx/cgi-bin/portalnav_render.cpp | usage | getopt | 0 done; 1 usage; 255 the object database failed | The web front end's menu tree (CGI).
standins_install | tests/sim/standins/standins_install.cpp | kUsage | - | 0 done; 1 usage; 2 not root, or something could not be put in place (named on standard error) | Puts in place, where missing, what a node without the cluster manager lacks: the manager's program file, stand-ins of the outside programs, a script for each default event, the group "orvex", a mail command where there is none.
TABLE

my @errors;

# ---- C source text --------------------------------------------------------
sub read_file {
    my ($path) = @_;
    open my $fh, '<', $path or die "$path: $!\n";
    local $/;
    my $text = <$fh>;
    close $fh;
    return $text;
}

# The text without comments (string literals kept as they are).
sub strip_comments {
    my ($t) = @_;
    $t =~ s{("(?:[^"\\\n]|\\.)*")|('(?:[^'\\\n]|\\.)*')|//[^\n]*|/\*.*?\*/}{defined $1 ? $1 : defined $2 ? $2 : ' '}gse;
    return $t;
}

# The value of a C string literal's body.
sub unescape {
    my ($s) = @_;
    my %esc = (n => "\n", t => "\t", '"' => '"', '\\' => '\\', "'" => "'", 'r' => "\r", '0' => "\0");
    $s =~ s/\\(["\\'ntr0])/$esc{$1}/g;
    return $s;
}

# Every string literal of the expression, joined (adjacent literals concatenate).
sub literals {
    my ($e) = @_;
    my @l = $e =~ /"((?:[^"\\]|\\.)*)"/g;
    return undef unless @l;
    return join '', map { unescape($_) } @l;
}

# The expression split at its top-level commas.
sub split_args {
    my ($e) = @_;
    my @args;
    my ($cur, $depth) = ('', 0);
    while ($e =~ /\G("(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'|[(\[{]|[)\]}]|,|[^"'(\[{)\]},]+)/gc) {
        my $tok = $1;
        if ($tok =~ /^[(\[{]$/) { $depth++ }
        elsif ($tok =~ /^[)\]}]$/) { $depth-- }
        if ($tok eq ',' && $depth == 0) { push @args, $cur; $cur = ''; next }
        $cur .= $tok;
    }
    push @args, $cur if $cur =~ /\S/;
    s/^\s+|\s+$//g for @args;
    return @args;
}

# The text between the bracket at $pos and its partner.
sub balanced {
    my ($t, $pos) = @_;
    my %close = ('(' => ')', '{' => '}', '[' => ']');
    my $open = substr($t, $pos, 1);
    my $depth = 0;
    pos($t) = $pos;
    while ($t =~ /\G("(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'|[^"'(){}\[\]]+|.)/gcs) {
        my $tok = $1;
        $depth++ if $tok eq $open;
        $depth-- if $tok eq $close{$open};
        return substr($t, $pos + 1, pos($t) - $pos - 2) if $depth == 0;
    }
    return undef;
}

# The body of function `name` in the text.
sub function_body {
    my ($t, $name) = @_;
    return undef unless $t =~ /(?:^|\n)[^\n;{}()]*\b\Q$name\E\s*\([^)]*\)\s*\{/g;
    return balanced($t, pos($t) - 1);
}

# The text of the message expression: a catalogue call's default text (its
# last argument), a literal, or a named string constant.
sub message_text {
    my ($e, $t, $prog) = @_;
    if ($e =~ /^[\w:]*\w\s*\((.*)\)$/s) {
        my @a = split_args($1);
        return message_text($a[-1], $t, $prog) if @a && $e !~ /^(?:std::)?string\s*\(/;
    }
    my $lit = literals($e);
    return $lit if defined $lit;
    if ($e =~ /^(\w+)$/) {
        # A constant defined more than once (by the name the program is
        # built as): the definition that names the program.
        my $name = $1;
        my @defs = map { literals($_) } $t =~ /\b\Q$name\E(?:\[\])?\s*=\s*((?:"(?:[^"\\]|\\.)*"\s*)+)[;,]/g;
        my ($own) = grep { defined $prog && /\b\Q$prog\E\b/ } @defs;
        return $own // $defs[0] if @defs;
    }
    return undef;
}

# Applies a printf format to its arguments (texts).
sub format_text {
    my ($fmt, @args) = @_;
    my $i = 0;
    $fmt =~ s/%(?:(\d+)\$)?([-\d.]*)(s|d|c)|%%/
        !defined $3 ? '%' : defined $1 ? ($args[$1 - 1] \/\/ '') : ($args[$i++] \/\/ '')/ge;
    return $fmt;
}

# What a usage function prints for program `prog`.  A loop runs its body
# once for each element of the array it walks (a range-for over texts, or a
# pointer over a table of records up to its empty record).
sub usage_of_body {
    my ($body, $t, $prog, $where, $names) = @_;
    my $out = '';
    # In a main function only the lines that say "usage" count.
    return statements_output($body, $t, $prog, $where, $names, undef, undef, 1) if ($names // '') eq 'main';
    while ($body =~ /\bfor\s*\(/) {
        my $start = $-[0];
        my $hopen = index($body, '(', $start);
        my $header = balanced($body, $hopen);
        my $p = $hopen + length($header) + 2;
        $p++ while substr($body, $p, 1) =~ /\s/;
        my ($loop, $end);
        if (substr($body, $p, 1) eq '{') {
            $loop = balanced($body, $p);
            $end = $p + length($loop) + 2;
        } else {
            $end = index($body, ';', $p) + 1;
            $loop = substr($body, $p, $end - $p);
        }
        my $before = statements_output(substr($body, 0, $start), $t, $prog, $where, $names);
        return undef unless defined $before;
        $out .= $before;
        my ($var, $arr) = $header =~ /(\w+)\s*:\s*(\w+)\s*$/;
        ($var, $arr) = $header =~ /\*\s*(\w+)\s*=\s*(\w+)\s*;/ unless defined $var;
        if (!defined $arr || $t !~ /\b\Q$arr\E\[\]\s*=\s*\{/g) {
            push @errors, "$where: the loop \"for ($header)\" walks no array found";
            return undef;
        }
        for my $elem (split_args(balanced($t, pos($t) - 1))) {
            next if $elem eq 'nullptr' || $elem =~ /^\{\s*0\s*,/;
            my $o = statements_output($loop, $t, $prog, $where, $names, $var, $elem);
            return undef unless defined $o;
            $out .= $o;
        }
        $body = substr($body, $end);
    }
    my $rest = statements_output($body, $t, $prog, $where, $names);
    return defined $rest ? $out . $rest : undef;
}

# The value of a print argument: a literal; inside a loop, the element (a
# text, or a record's character or text field); else the program name.
sub argument_value {
    my ($arg, $var, $elem) = @_;
    if (defined $var && $arg =~ /\b\Q$var\E\b/) {
        return literals($elem) // '' if $arg eq $var;
        if ($arg =~ /^\Q$var\E->\w+$/) {
            my ($c) = $elem =~ /'(.)'/;
            return $c if defined $c;
        }
        return literals($elem) // '';
    }
    return literals($arg) // undef;
}

sub statements_output {
    my ($body, $t, $prog, $where, $names, $var, $elem, $usage_only) = @_;
    my $out = '';
    my $skip_else;
    for my $stmt (split_statements($body)) {
        # if (*line == '\0') ... else ...: the branch the element takes.
        if ($stmt =~ /^\s*if\s*\(\s*\*\s*(\w+)\s*==\s*'\\0'\s*\)/ && defined $var && $1 eq $var) {
            my $empty = (literals($elem) // '') eq '';
            $skip_else = $empty;
            next unless $empty;
        } elsif ($stmt =~ /^\s*else\b/) {
            next if $skip_else;
        }
        next unless $stmt =~ /\b(?:std::|clcmd::|clmsg::)?(_?fprintf|printf|fputs|puts|dbprintf|dbputs|MSG|usay|rsay|say|print|printf_shown|fprintf_shown|uputs|rputs|catputs|udbsay|dbsay|sayputs)\s*\(/;
        my ($fn, $at) = ($1, $-[0]);
        next if $fn eq 'print' && substr($stmt, $at, 7) ne 'clmsg::';
        my $open = index($stmt, '(', $at);
        my @a = split_args(balanced($stmt, $open));
        # Where the text stands: the catalogue printers take the stream and
        # the message's numbers first.
        my %text_at = (usay => 3, rsay => 2, say => 4, print => 4, dbputs => 1, fprintf_shown => 1, uputs => 3,
                       rputs => 2, catputs => 4, udbsay => 3, dbsay => 4, sayputs => 2);
        my $fi = $text_at{$fn} // ($fn =~ /^(?:_?fprintf|dbprintf|MSG)$/ ? 1 : 0);
        # A program's own say(stream, number, text, ...) of one catalogue.
        $fi = 2 if $fn eq 'say' && substr($stmt, $at, 7) ne 'clcmd::' && defined literals($a[2] // '');
        $fn = 'fputs' if $fn =~ /^(?:dbputs|uputs|rputs|catputs|sayputs)$/;
        my $fmt = message_text($a[$fi], $t, $prog);
        next if $usage_only && (!defined $fmt || $fmt !~ /usage/i);
        # A text chosen from an array by the name the program runs under:
        # each text with its name, in the order of the row's names.
        my ($msgarg) = $a[$fi] =~ /(?:^|,)\s*(\w+)\[[^\]]*\]\s*\)?$/;
        if (!defined $fmt && defined $msgarg && $names && $t =~ /\b\Q$msgarg\E\[\]\s*=\s*\{/g) {
            my @texts = map { literals($_) // '' } split_args(balanced($t, pos($t) - 1));
            $out .= format_text($texts[$_], $names->[$_] // $prog) for 0 .. $#texts;
            next;
        }
        if (!defined $fmt) {
            push @errors, "$where: cannot read the usage text of \"$stmt\"";
            return undef;
        }
        my @vals = map { argument_value($_, $var, $elem) // $prog } @a[$fi + 1 .. $#a];
        $fmt =~ s/\n?$/\n/ if $fn eq 'puts';
        $out .= $fn eq 'fputs' || $fn eq 'puts' ? $fmt : format_text($fmt, @vals);
    }
    return $out;
}

sub split_statements {
    my ($body) = @_;
    my (@s, $cur);
    $cur = '';
    my $depth = 0;
    while ($body =~ /\G("(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'|[(]|[)]|;|[^"'();]+)/gc) {
        my $tok = $1;
        $depth++ if $tok eq '(';
        $depth-- if $tok eq ')';
        if ($tok eq ';' && $depth == 0) { push @s, $cur; $cur = ''; next }
        $cur .= $tok;
    }
    push @s, $cur if $cur =~ /\S/;
    return @s;
}

# ---- The skeleton's rows --------------------------------------------------
sub field {
    my ($row, $name) = @_;
    return undef unless $row =~ /\.\Q$name\E\s*=\s*/g;
    my $start = pos($row);
    my $c = substr($row, $start, 1);
    return '{' . balanced($row, $start) . '}' if $c eq '{';
    my ($v) = substr($row, $start) =~ /^((?:"(?:[^"\\]|\\.)*"\s*)+|[^,\n]+)/;
    $v =~ s/\s+$//;
    return $v;
}

sub status_value {
    my ($v, $default) = @_;
    return $default unless defined $v;
    my %named = ('clcmd::kOk' => 0, 'clcmd::kInvalid' => 1, 'clcmd::kFailed' => 255);
    return $named{$v} if exists $named{$v};
    return $v if $v =~ /^\d+$/;
    return $default;
}

# The repository rules of the skeleton (clcmd.h) as a reader's sentence:
# the option, then VYRDIR, then the fallback directory (cluster_paths.h).
my %paths = read_file("$src/include/cluster_paths.h") =~ /^#define\s+(\w+)\s+"([^"]*)"/mg;
my %rules;
for (read_file("$src/lib/libclcmd/include/clcmd.h") =~
     /inline constexpr RepoRule (kRepo\w+)\{([^}]*)\}/g) {
    state $name;
    if (/^kRepo/) { $name = $_; next }
    my ($option, $env, $fallback, $not_os) = map { s/^\s+|\s+$//gr } split /,/;
    my @from;
    push @from, "-$1" if $option =~ /'(\w)'/;
    push @from, $not_os && $not_os eq 'true' ? '`VYRDIR` (unless empty or "/etc/objrepos")' : '`VYRDIR`'
        if $env eq 'true';
    push @from, defined $paths{$fallback} ? "\"$paths{$fallback}\"" : 'the object database\'s choice (`VYRDIR`, else "/etc/kw/objrepos")';
    $rules{$name} = join(', else ', @from);
}

# ---- Options ---------------------------------------------------------------
# The letters of a getopt option string, each with whether it takes an
# argument: { letter => 0 or 1 }.
sub option_letters {
    my ($optstring) = @_;
    my %l;
    $optstring =~ s/^[+:-]+//;
    while ($optstring =~ /([A-Za-z0-9?])(:*)/g) { $l{$1} = length($2) ? 1 : 0 }
    return \%l;
}

# The options a skeleton row accepts, per name: { name => { letter => arg } }.
# A name with an option string of its own accepts that one, else the row's;
# the repository option is part of the string.
sub row_options {
    my ($row, $names) = @_;
    my $own = field($row, 'options');
    my $row_string = defined $own && $own ne 'nullptr' ? literals($own) // '' : '';
    my $list = field($row, 'names') // '';
    my %per;
    for my $n (@$names) {
        my ($s) = $list =~ /\{\s*"\Q$n\E"\s*,\s*\w+\s*,\s*((?:"(?:[^"\\]|\\.)*"\s*)+)/;
        $per{$n} = option_letters(defined $s ? literals($s) : $row_string);
    }
    return \%per;
}

# The options of a program outside the skeleton, by the table's rule: "getopt"
# (every getopt call of the file, or of the file named after it: its literal
# or named option string), "row" (the file's CLCMD_PROGRAM row), "-" (none),
# or the options themselves, blank-separated, each with ':' when it takes a
# value (a program that reads its arguments by hand: "-v -l -d:").
sub outside_options {
    my ($rule, $t, $file, $name) = @_;
    return option_letters('') if $rule eq '-';
    if ($rule eq 'row') {
        # CLCMD_PROGRAM({...}), or a row of its own ("clcmd::Program kProgram = {...}").
        unless ($t =~ /CLCMD_PROGRAM\s*\(|clcmd::Program\s+\w+\s*=\s*\{/g) {
            push @errors, "$file: no program row";
            return {};
        }
        my $row = balanced($t, pos($t) - 1);
        return row_options($row, [$name])->{$name};
    }
    if ($rule !~ /^getopt\b/) {
        my %w;
        for (split ' ', $rule) { my ($word, $arg) = /^-?([^:]+)(:?)$/; $w{$word} = $arg ? 1 : 0 }
        return \%w;
    }
    # "getopt FILE": the call lies in another file than the program's main.
    $t = strip_comments(read_file("$src/$1")) if $rule =~ /^getopt\s+(\S+)$/;
    my %l;
    my $found = 0;
    while ($t =~ /\bgetopt(?:_long)?\s*\(/g) {
        my @a = split_args(balanced($t, pos($t) - 1));
        next unless @a >= 3;
        my $str = literals($a[2]);
        if (!defined $str && $a[2] =~ /^(\w+)$/) {
            my $c = $1;
            ($str) = map { literals($_) } $t =~ /\b\Q$c\E(?:\[\])?\s*=\s*((?:"(?:[^"\\]|\\.)*"\s*)+)/;
        }
        if (!defined $str) { push @errors, "$file: the option string of \"getopt($a[2])\" cannot be read"; next }
        $found = 1;
        my $one = option_letters($str);
        %l = (%l, %$one);
    }
    push @errors, "$file: no getopt call found" unless $found;
    return \%l;
}

# The options a usage text shows: "-x", "[-x]", "-x arg", "{-a | -s}", a
# word option "-debug_on", and a cluster "-abc" when each of its letters is
# an option.
sub usage_options {
    my ($usage, $accepts) = @_;
    my %shown;
    return \%shown unless defined $usage;
    while ($usage =~ /(?:^|(?<=[\s\[{|(<]))-([A-Za-z0-9?_]+)/gm) {
        my $word = $1;
        my @l = split //, $word;
        if (exists $accepts->{$word}) { $shown{$word} = 1 }
        elsif (@l > 1 && !grep { !exists $accepts->{$_} } @l) { $shown{$_} = 1 for @l }
        else { $shown{$l[0]} = 1 }
    }
    return \%shown;
}

# The "Statuses: ..." sentence of a source file's opening comment, without
# its full stop; undef when there is none.
sub own_statuses {
    my ($text) = @_;
    my ($head) = $text =~ /\A((?:\/\/[^\n]*\n)+)/;
    return undef unless defined $head;
    $head =~ s/^\/\/ ?//mg;
    $head =~ s/\s+/ /g;
    return $head =~ /Statuses:\s*(.*?)\.(?=\s+[A-Z(]|\s*$)/ ? $1 : undef;
}

my @rows;
for my $rel ('usr/sbin/cluster/utilities', 'usr/sbin/cluster/events/cmd') {
    opendir my $dh, "$src/$rel" or die "$src/$rel: $!\n";
    for my $file (sort grep { /\.cpp$/ } readdir $dh) {
        my $t = strip_comments(read_file("$src/$rel/$file"));
        next unless $t =~ /CLCMD_PROGRAM\s*\(/g;
        my $row = balanced($t, pos($t) - 1);
        my $where = "$rel/$file";
        my $names = field($row, 'names') // '';
        my @names = $names =~ /\{\s*"([^"]+)"/g;
        # The program the file builds first, its other names after it.
        (my $built = $file) =~ s/\.cpp$//;
        @names = ($built, grep { $_ ne $built } @names) if grep { $_ eq $built } @names;
        my $purpose = literals(field($row, 'purpose') // '');
        push @errors, "$where: the program row has no .purpose" unless defined $purpose;
        my $usage;
        if (defined(my $pu = field($row, 'print_usage'))) {
            if ($pu ne 'nullptr') {
                my $body = function_body($t, $pu);
                if (!defined $body) { push @errors, "$where: function $pu not found"; next }
                $usage = usage_of_body($body, $t, $names[0], $where, \@names);
            }
        } elsif (defined(my $u = field($row, 'usage'))) {
            my $fmt = message_text("msg($u)" =~ s/^msg\(\{(.*)\}\)$/msg($1)/sr, $t);
            $usage = format_text($fmt, $names[0]) if defined $fmt;
        }
        # A row without a usage text: the program's own usage function.
        if (!defined $usage && defined(my $body = function_body($t, 'usage'))) {
            $usage = usage_of_body($body, $t, $names[0], $where, \@names);
        }
        # The statuses of the row, each once with every cause it stands for.
        my (%causes, @order);
        my $add = sub { my ($n, $why) = @_; push @order, $n unless $causes{$n}; push @{ $causes{$n} }, $why };
        $add->(0, 'done');
        $add->(status_value(field($row, 'usage_status'), 1), 'usage') if defined $usage;
        my $path_refused = defined field($row, 'path_error') || defined field($row, 'path_report') ||
                           (field($row, 'path_must_exist') // '') eq 'true';
        $add->(status_value(field($row, 'path_status'), 255), 'the configuration directory is refused')
            if $path_refused;
        $add->(255, 'the object database failed');
        my $status = join '; ', map { "$_ " . join(' or ', @{ $causes{$_} }) } @order;
        # The statuses the file's opening comment gives (its "Statuses:"
        # sentence), which count the command's own refusals too, win over
        # those the row alone tells.
        if (defined(my $own = own_statuses(read_file("$src/$rel/$file")))) { ($status = $own) =~ s/^0;/0 done;/ }
        my ($rule) = (field($row, 'repository') // 'kRepoSelected') =~ /(kRepo\w+)/;
        push @errors, "$where: unknown repository rule" unless defined $rule && defined $rules{$rule};
        push @rows, { names => \@names, purpose => $purpose // '', usage => $usage, status => $status,
                      directory => $rules{$rule // ''}, accepts => row_options($row, \@names) };
    }
    closedir $dh;
}

# ---- The programs outside the skeleton -------------------------------------
my @others;
for my $o (@outside) {
    my ($name, $file, $fn, $opts, $status, $purpose) = @$o;
    my $usage;
    my $t = strip_comments(read_file("$src/$file"));
    my $accepts = outside_options($opts, $t, $file, $name);
    if ($fn ne '-') {
        if ($fn eq 'row') {
            $t =~ /\.usage\s*=\s*\{/g or push(@errors, "$file: no usage row"), next;
            my @a = split_args(balanced($t, pos($t) - 1));
            $usage = format_text(literals($a[-1]) // '', $name);
        } elsif (my $body = function_body($t, $fn)) {
            $usage = usage_of_body($body, $t, $name, $file, $fn eq 'main' ? 'main' : undef);
        } else {
            my $text = message_text($fn, $t, $name);
            push @errors, "$file: usage $fn not found" unless defined $text;
            $usage = format_text($text // '', $name);
        }
    }
    # As for the commands: the statuses the source states, when it does.
    if (defined(my $own = own_statuses(read_file("$src/$file")))) { ($status = $own) =~ s/^0;/0 done;/ }
    push @others, { names => [$name], purpose => $purpose, usage => $usage, status => $status,
                    accepts => { $name => $accepts } };
}

# ---- What the usage texts leave out ----------------------------------------
# scripts/commands_doc.notes: per program ("== name"), a line for each option
# that its usage text does not show ("-x value: what it does"), and notes:
# "note: ..." (an operand ignored, a field marked optional that is required),
# "status: ..." (the exit statuses, when the program's own refusals add
# to its row's) and "directory: ..." (the configuration directory, when the
# program selects its own instead of its row's rule).  Every option a program accepts must be shown by its usage
# text or described here, and every option described here must be one it
# accepts: a program that gains an option fails the build until the option
# is documented.
my %notes;
{
    my $cur;
    my $file = "$src/scripts/commands_doc.notes";
    my $n = 0;
    for (split /\n/, read_file($file)) {
        $n++;
        next if /^\s*(?:#|$)/;
        if (/^==\s*(\S+)\s*$/) { $cur = $notes{$1} //= { options => [], notes => [] }; next }
        if (!defined $cur) { push @errors, "$file:$n: a line before the first \"== program\""; next }
        if (/^\s+(\S.*)$/ && (@{ $cur->{notes} } || @{ $cur->{options} } || defined $cur->{status}
                               || defined $cur->{directory})) {
            # A continuation of the line before.
            my $more = $1;
            if (defined $cur->{last}) { ${ $cur->{last} } .= " $more" }
            next;
        }
        if (/^-([A-Za-z0-9?_]+)((?: [^:]+)?):\s*(.+)$/) {
            push @{ $cur->{options} }, { word => $1, value => $2, text => $3 };
            $cur->{last} = \$cur->{options}[-1]{text};
        } elsif (/^note:\s*(.+)$/) {
            push @{ $cur->{notes} }, $1;
            $cur->{last} = \$cur->{notes}[-1];
        } elsif (/^status:\s*(.+)$/) {
            $cur->{status} = $1;
            $cur->{last} = \$cur->{status};
        } elsif (/^directory:\s*(.+)$/) {
            $cur->{directory} = $1;
            $cur->{last} = \$cur->{directory};
        } else {
            push @errors, "$file:$n: not an option, note, status or directory line";
        }
    }
}
for my $r (@rows, @others) {
    my $name = $r->{names}[0];
    my $note = $notes{$name} // { options => [], notes => [] };
    $r->{note} = $note;
    my %all;
    for my $n (@{ $r->{names} }) { $all{$_} //= [] , push @{ $all{$_} }, $n for keys %{ $r->{accepts}{$n} // {} } }
    my $shown = usage_options($r->{usage}, \%all);
    my %described = map { $_->{word} => $_ } @{ $note->{options} };
    for my $o (sort keys %all) {
        next if $shown->{$o} || $described{$o};
        push @errors, "$name accepts -$o, which neither its usage text nor scripts/commands_doc.notes describes";
    }
    for my $o (@{ $note->{options} }) {
        push @errors, "scripts/commands_doc.notes: $name does not accept -$o->{word}" unless $all{$o->{word}};
        # A multi-call program: the names that accept it, when not all do.
        my @by = @{ $all{$o->{word}} // [] };
        $o->{only} = \@by if @by && @by < @{ $r->{names} };
    }
    ($r->{status} = $note->{status}) =~ s/\.$// if defined $note->{status};
    ($r->{directory} = $note->{directory}) =~ s/\.$// if defined $note->{directory};
}
for my $name (sort keys %notes) {
    push @errors, "scripts/commands_doc.notes: no program $name"
        unless grep { $_->{names}[0] eq $name } @rows, @others;
}

if (@errors) {
    print STDERR "commands_doc: $_\n" for @errors;
    exit 1;
}

# ---- The reference --------------------------------------------------------
sub entry {
    my ($r) = @_;
    my @n = @{ $r->{names} };
    my $s = "### " . join(', ', map { "`$_`" } @n) . "\n\n$r->{purpose}\n\n";
    if (defined $r->{usage} && $r->{usage} ne '') {
        (my $u = $r->{usage}) =~ s/\n+$//;
        $u =~ s/[ \t]+$//mg;
        $s .= "```\n$u\n```\n\n";
    }
    my $note = $r->{note};
    if (@{ $note->{options} }) {
        $s .= "Options:\n\n";
        for my $o (@{ $note->{options} }) {
            my $only = $o->{only} ? " (as " . join(', ', map { "`$_`" } @{ $o->{only} }) . ")" : "";
            $s .= "- `-$o->{word}$o->{value}`$only: $o->{text}\n";
        }
        $s .= "\n";
    }
    $s .= "$_\n\n" for @{ $note->{notes} };
    $s .= "Configuration directory: $r->{directory}.\n" if defined $r->{directory};
    return $s . "Exit status: $r->{status}.\n\n";
}

my $doc = "# Command reference\n\n"
    . "Generated by `scripts/commands_doc.pl` from the program rows of the command\n"
    . "skeleton and the usage texts of the other programs; do not edit it by hand.\n"
    . "The build writes `build/docs/commands.md`; the test `commands_doc_current`\n"
    . "fails while this copy differs (copy the built file here).  A usage text\n"
    . "shows a program under its first name; a program that prints none, or one\n"
    . "that its arguments choose, shows none here.\n\n"
    . "## Configuration and event commands\n\n"
    . "On the command skeleton, each with the configuration directory its row\n"
    . "selects.  Installed in\n"
    . "\"/usr/kw/sbin/cluster/utilities\" (the event commands in\n"
    . "\"/usr/kw/sbin/cluster/events/cmd\").  The exit statuses are those the\n"
    . "command's source states, its own refusals included; for a command that\n"
    . "states none, those of its row (success, usage, a refused directory, a\n"
    . "failed object database).  Every option a program accepts is shown by its\n"
    . "usage text or listed below it.\n\n";
$doc .= entry($_) for sort { $a->{names}[0] cmp $b->{names}[0] } @rows;
$doc .= "## Other programs\n\n"
    . "Daemons, remote-access tools, the verification, the cluster manager's\n"
    . "helpers, status queries, the web programs and the platform's commands.\n\n";
$doc .= entry($_) for sort { $a->{names}[0] cmp $b->{names}[0] } @others;
$doc =~ s/\n+$/\n/;

open my $fh, '>', "$out.tmp" or die "$out.tmp: $!\n";
print $fh $doc;
close $fh or die "$out.tmp: $!\n";
rename "$out.tmp", $out or die "$out: $!\n";
