// The caller's class, as the tests need it: the native method only.
package libcatjni;

public class MsgCatalog {
    static {
        System.loadLibrary("catjni");
    }

    public native String catgets(String catalog, int set, int number, String defaultText);
}
