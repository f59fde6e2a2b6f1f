/*
 * libcatjni: the installed message catalogues for the product's Java code,
 * through one native method of the class libcatjni.MsgCatalog:
 *
 *   String catgets(String catalog, int set, int number, String defaultText)
 *
 * The text comes from the C library's catopen (flag 0: NLSPATH and LANG pick
 * the file) and catgets; a catalogue or message that cannot be found gives
 * the default text.  The bytes become a Java string through String(byte[]),
 * so the platform's default character set decodes them.  Null, with the JNI
 * call's exception pending, when a JNI call fails; null with a
 * NullPointerException when the catalogue or the default text is null.  Needs only the C
 * library: no C++ runtime, no library of the system.
 */
#include <jni.h>
#include <nl_types.h>
#include <string.h>

JNIEXPORT jstring JNICALL Java_libcatjni_MsgCatalog_catgets(JNIEnv *env, jobject self, jstring catalog, jint set,
                                                            jint number, jstring defaultText) {
    (void)self;
    jstring result = NULL;
    /* GetStringUTFChars has no answer for a null string (the virtual
     * machine would crash): the caller gets the Java answer to a null
     * argument instead. */
    if (catalog == NULL || defaultText == NULL) {
        jclass npe = (*env)->FindClass(env, "java/lang/NullPointerException");
        if (npe != NULL) {
            (*env)->ThrowNew(env, npe, catalog == NULL ? "catalog" : "defaultText");
            (*env)->DeleteLocalRef(env, npe);
        }
        return NULL;
    }
    const char *name = (*env)->GetStringUTFChars(env, catalog, NULL);
    if (name == NULL) return NULL;
    const char *deflt = (*env)->GetStringUTFChars(env, defaultText, NULL);
    if (deflt == NULL) {
        (*env)->ReleaseStringUTFChars(env, catalog, name);
        return NULL;
    }
    if ((*env)->EnsureLocalCapacity(env, 2) < 0) goto release;

    nl_catd catd = catopen(name, 0);
    const char *text = deflt;
    if (catd != (nl_catd)-1) text = catgets(catd, set, number, deflt);
    /* The text is copied before the catalogue is closed: catgets may
     * answer with memory of the open catalogue. */
    jsize length = (jsize)strlen(text);
    jbyteArray bytes = (*env)->NewByteArray(env, length);
    if (bytes != NULL) (*env)->SetByteArrayRegion(env, bytes, 0, length, (const jbyte *)text);
    if (catd != (nl_catd)-1) catclose(catd);
    if (bytes == NULL || (*env)->ExceptionCheck(env)) goto drop_bytes;

    jclass string_class = (*env)->FindClass(env, "java/lang/String");
    if (string_class == NULL) goto drop_bytes;
    jmethodID init = (*env)->GetMethodID(env, string_class, "<init>", "([B)V");
    if (init != NULL) result = (jstring)(*env)->NewObject(env, string_class, init, bytes);
    (*env)->DeleteLocalRef(env, string_class);
drop_bytes:
    if (bytes != NULL) (*env)->DeleteLocalRef(env, bytes);
release:
    /* Both texts are released on every path, the early ones too. */
    (*env)->ReleaseStringUTFChars(env, catalog, name);
    (*env)->ReleaseStringUTFChars(env, defaultText, deflt);
    return result;
}
