// The loader stores the object file's full path here; empty until it does.
extern "C" {
wchar_t gObjectFullPath[261] = {};
}
