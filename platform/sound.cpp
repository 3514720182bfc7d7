// Sound for a new connection, through libcanberra loaded at run time.
#include "platform/sound.h"

#include <cstdint>
#include <dlfcn.h>

namespace platform {

namespace {

struct SoundLibrary {
    void* module = nullptr;
    void* context = nullptr;
    int (*play)(void* context, std::uint32_t id, ...) = nullptr;
    int (*destroy)(void* context) = nullptr;
};

SoundLibrary library;

}  // namespace

bool loadSoundLibrary() {
    // A failed load clears the whole record, so a module still held means an earlier load
    // succeeded, and no second context is made.
    if (library.module) return library.play != nullptr;
    library.module = ::dlopen("libcanberra.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!library.module) return false;
    auto create = reinterpret_cast<int (*)(void**)>(::dlsym(library.module, "ca_context_create"));
    auto play = reinterpret_cast<int (*)(void*, std::uint32_t, ...)>(::dlsym(library.module, "ca_context_play"));
    auto destroy = reinterpret_cast<int (*)(void*)>(::dlsym(library.module, "ca_context_destroy"));
    if (!create || !play || !destroy || create(&library.context) != 0) {
        // `library.destroy` is still null at this point, so the unload only closes the module and
        // clears the record.
        unloadSoundLibrary();
        return false;
    }
    // Set only once the context exists, so playSoundFile needs to test nothing but `play`.
    library.play = play;
    library.destroy = destroy;
    return true;
}

void playSoundFile(const std::string& path) {
    if (!library.play) return;
    // The properties are name and value pairs ended by a null pointer; the cast matters because a
    // variadic call does not convert a plain 0 to a pointer.
    library.play(library.context, 0, "media.filename", path.c_str(), static_cast<const char*>(nullptr));
}

void unloadSoundLibrary() {
    // The context goes first, as the code that destroys it lives in the module closed next.
    if (library.destroy && library.context) library.destroy(library.context);
    if (library.module) ::dlclose(library.module);
    library = SoundLibrary {};
}

}  // namespace platform
