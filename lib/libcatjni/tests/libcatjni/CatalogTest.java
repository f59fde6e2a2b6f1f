// The Java side of libcatjni's tests: one case per argument line, each
//   <catalogue> <set> <number> <default> <expected>
// given as a file of tab-separated lines (the first argument).  Prints one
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

    public static void main(String[] args) throws Exception {
        MsgCatalog cat = new MsgCatalog();
        List<String> lines = Files.readAllLines(Paths.get(args[0]), StandardCharsets.UTF_8);
        int passed = 0, failed = 0;
        for (String line : lines) {
            if (line.isEmpty() || line.startsWith("#")) continue;
            String[] f = line.split("\t", -1);
            String expected = unescape(f[4]);
            String got = cat.catgets(f[0], Integer.parseInt(f[1]), Integer.parseInt(f[2]), unescape(f[3]));
            boolean ok = expected.equals(got);
            if (ok) passed++; else failed++;
            System.out.println((ok ? "ok   " : "FAIL ") + f[0] + " " + f[1] + "." + f[2] + ": got [" + got
                    + "] expected [" + expected + "] (charset " + Charset.defaultCharset() + ")");
        }
        System.out.println(passed + " passed, " + failed + " failed");
        System.exit(failed == 0 ? 0 : 1);
    }
}
