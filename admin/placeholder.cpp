// Keeps the library non-empty until the windows arrive.
namespace md::admin {
int placeholder() { return 0; }
}
