// Keeps the application library non-empty until its parts exist.
namespace zdr::crypto_feed_detail { int placeholder = 0; }
