// Keeps the library non-empty until the windows arrive.
namespace md::desk {
int placeholder() { return 0; }
}
