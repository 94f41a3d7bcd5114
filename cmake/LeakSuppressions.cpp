// The leak checker's list for every program of the sanitizer builds that
// runs the Firebird client or engine: what they keep for the life of the
// process (character-set converters, ICU tables, caches, the loader's own
// blocks for the client library, the C library's timer thread) is theirs
// and left out of the report. A
// leak of ours is reported still, including one whose block the client
// library handed out through a call of ours that was never given back.
// Linked as an object, so the sanitizer runtime finds the hook.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfbclient.so\n"
           "leak:libEngine12.so\n"
           "leak:libfbintl.so\n"
           "leak:libicuuc.so\n"
           "leak:libicui18n.so\n"
           "leak:__gconv_open\n"
           "leak:__gconv_lookup_cache\n"
           "leak:_dl_map_object_deps\n"
           // The thread-local block of the helper thread the C library
           // keeps for the call bound's timer, which the checker does not
           // scan (use_tls=0).
           "leak:allocate_dtv\n";
}
