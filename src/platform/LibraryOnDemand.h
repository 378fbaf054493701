// LibraryOnDemand: a system library opened when a run first needs it, not at start: the HTTP
// stack of S3 and the desktop keyring bring dozens of libraries that most runs never use.
#pragma once

class LibraryOnDemand {
public:
    // Opens the library by its file name (its soname, such as "libcurl.so.4"). Raises Error naming
    // it when it cannot be opened.
    explicit LibraryOnDemand(const char* fileName);
    LibraryOnDemand(const LibraryOnDemand&) = delete;
    LibraryOnDemand& operator=(const LibraryOnDemand&) = delete;

    // The function called name, as a pointer of type F. Raises Error when the library has none.
    template <class F>
    F Function(const char* name) const
    {
        return reinterpret_cast<F>(Symbol(name));
    }

private:
    void* Symbol(const char* name) const;

    const char* fileName;
    void* handle;
};
