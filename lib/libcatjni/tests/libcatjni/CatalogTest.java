// The Java side of libcatjni's tests: one case per argument line, each
//   <catalogue> <set> <number> <default> <expected>
// given as a file of tab-separated lines (the first argument); "\null"
// as catalogue or default is a null argument, and the expected text
// <NullPointerException> says that the call throws it.  Prints one
// line per case and "N passed, N failed"; exits 1 when a case fails.
package libcatjni;

import java.nio.charset.Charset;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.List;

public class CatalogTest {
    // "\\uXXXX" and "\\t" in the case file stand for those characters.
    static String unescape(String s) {
        StringBuilder b = new StringBuilder();
        for (int i = 0; i < s.length(); i++) {
            char c = s.charAt(i);
            if (c == '\\' && i + 1 < s.length() && s.charAt(i + 1) == 'u') {
                b.append((char) Integer.parseInt(s.substring(i + 2, i + 6), 16));
                i += 5;
            } else if (c == '\\' && i + 1 < s.length() && s.charAt(i + 1) == 't') {
                b.append('\t');
                i += 1;
            } else {
                b.append(c);
            }
        }
        return b.toString();
    }

    // "\\null" in the case file stands for a null argument; an expected
    // text of THROWS_NPE means the call throws NullPointerException.
    static final String THROWS_NPE = "<NullPointerException>";

    static String nullable(String s) {
        return s.equals("\\null") ? null : s;
    }

    public static void main(String[] args) throws Exception {
        MsgCatalog cat = new MsgCatalog();
        List<String> lines = Files.readAllLines(Paths.get(args[0]), StandardCharsets.UTF_8);
        int passed = 0, failed = 0;
        for (String line : lines) {
            if (line.isEmpty() || line.startsWith("#")) continue;
            String[] f = line.split("\t", -1);
            String expected = unescape(f[4]);
            String got;
            try {
                got = cat.catgets(nullable(f[0]), Integer.parseInt(f[1]), Integer.parseInt(f[2]),
                        nullable(unescape(f[3])));
            } catch (NullPointerException e) {
                got = THROWS_NPE;
            }
            boolean ok = expected.equals(got);
            if (ok) passed++; else failed++;
            System.out.println((ok ? "ok   " : "FAIL ") + f[0] + " " + f[1] + "." + f[2] + ": got [" + got
                    + "] expected [" + expected + "] (charset " + Charset.defaultCharset() + ")");
        }
        System.out.println(passed + " passed, " + failed + " failed");
        System.exit(failed == 0 ? 0 : 1);
    }
}
