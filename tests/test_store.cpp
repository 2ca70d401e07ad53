// test_store.cpp -- the shared variable store: creation by name, type changes, dump
#include "store.h"

#include <gtest/gtest.h>
#include <cstring>
#include <string>

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// dump() prints to stderr, so the text is taken from gtest's capture. Captures cannot nest, so
// don't call this while another one is open.
static std::string dumped(storage_t& s)
{
    CaptureStderr();
    s.dump();
    return GetCapturedStderr();
}

TEST(Store, GettersCreateSlotsThatReadAsZero)
{
    storage_t s;
    // A getter on an unknown name appends a slot of its own type, so the order of these calls
    // fixes the indices in the dump below.
    EXPECT_EQ(s.getptr("x"), nullptr);
    ASSERT_EQ(s.uniforms.size(), 1u);
    EXPECT_STREQ(s.uniforms[0].name, "x");
    EXPECT_EQ(s.uniforms[0].type, storage_t::type_ptr);
    EXPECT_EQ(s.getstr("s"), nullptr);
    EXPECT_EQ(s.getf("f"), 0.0f);
    EXPECT_EQ(s.get("i"), 0);
    EXPECT_EQ(s.get_uint64("u"), 0u);
    EXPECT_EQ(s.getvec3("v"), glm::vec3(0.0f));
    EXPECT_EQ(s.uniforms.size(), 6u);
    // The number in parentheses is the slot's type value. "(nil)" and "(null)" are how glibc's
    // printf shows null pointers.
    EXPECT_EQ(dumped(s), "var 0,'x' (1): (nil)\n"
                         "var 1,'s' (2): '(null)'\n"
                         "var 2,'f' (0): 0.000000\n"
                         "var 3,'i' (4): 0x00000000\n"
                         "var 4,'u' (3): 0x00000000\n"
                         "var 5,'v' (5): <0.000000, 0.000000, 0.000000>\n");
}

TEST(Store, TypeChangeReinterpretsTheBits)
{
    storage_t s;
    s.addf("t", 1.0f);
    // 1.0f is stored as 0x3F800000, which is 1065353216 in decimal. Reading it as an int also
    // retags the slot, so the dump below prints hex.
    EXPECT_EQ(s.get("t"), 1065353216);
    EXPECT_EQ(s.uniforms[0].type, storage_t::type_int);
    EXPECT_EQ(dumped(s), "var 0,'t' (4): 0x3F800000\n");

    // Each operation touches only its own member: the int write keeps the
    // upper half of an earlier 64-bit value.
    s.add_uint64("w", 0x1122334455667788ull);
    // Only the low 32 bits, 0x55667788, become 0xFFFFFFFF; 0x11223344 above them stays.
    s.add("w", -1);
    EXPECT_EQ(s.get_uint64("w"), 0x11223344FFFFFFFFull);
    s.addvec3("w", glm::vec3(1.5f, -2.0f, 3.25f));
    // The float shares its bytes with the vector's x. Retagging to float and back leaves y and z
    // intact, as the next line checks.
    EXPECT_EQ(s.getf("w"), 1.5f);
    EXPECT_EQ(s.getvec3("w"), glm::vec3(1.5f, -2.0f, 3.25f));
}

TEST(Store, DumpFormatsEveryType)
{
    storage_t s;
    char text[] = "abc";
    int dummy;
    s.addf("ab", 2.5f);
    s.addf("effutime", 1.5f);
    s.addstr("str", text);
    s.add("neg", -1);
    s.add_uint64("big", 0xABCDEF0123456789ull);
    // A value that fits in 32 bits is printed with eight digits, while "big" above takes sixteen.
    s.add_uint64("small", 0x1Full);
    s.addvec3("vec", glm::vec3(1.0f, 2.0f, -3.0f));
    s.addptr("p", &dummy);
    text[0] = 'X';   // the store keeps the caller's pointer
    char ptr[32];
    // The address differs between runs, so the expected text is built with the same %p conversion.
    snprintf(ptr, sizeof ptr, "%p", (void*)&dummy);
    EXPECT_EQ(dumped(s), std::string("var 0,'ab' (0): 2.500000\n"
                                     "var 1,'effutime' (0): 1.500000\n"
                                     "var 2,'str' (2): 'Xbc'\n"
                                     "var 3,'neg' (4): 0xFFFFFFFF\n"
                                     "var 4,'big' (3): 0xABCDEF0123456789\n"
                                     "var 5,'small' (3): 0x0000001F\n"
                                     "var 6,'vec' (5): <1.000000, 2.000000, -3.000000>\n"
                                     "var 7,'p' (1): ") + ptr + "\n");
    EXPECT_STREQ(s.getstr("str"), "Xbc");
    storage_t empty;
    EXPECT_EQ(dumped(empty), "");
}

TEST(Store, KeysAreWholeCaseSensitiveAndStable)
{
    storage_t s;
    s.add("Effutime", 1);
    s.add("effutime", 2);
    s.add("effu", 3);
    EXPECT_EQ(s.uniforms.size(), 3u);
    s.add("effutime", 7);   // replaces, keeps the index
    // For an existing name, alloc returns its index instead of appending.
    EXPECT_EQ(s.alloc("effutime", storage_t::type_int), 1);
    EXPECT_EQ(s.uniforms.size(), 3u);
    EXPECT_EQ(s.get("Effutime"), 1);
    EXPECT_EQ(s.get("effutime"), 7);
    EXPECT_EQ(s.get("effu"), 3);

    // Indices survive the array growing.
    for (int i = 0; i < 100; i++)
        s.add(("k" + std::to_string(i)).c_str(), i);
    EXPECT_EQ(s.alloc("effu", storage_t::type_int), 2);
    // Each "k" string was a temporary that died after its add, so this lookup depends on the store
    // holding its own copy of the name.
    EXPECT_EQ(s.get("k57"), 57);
}

TEST(Store, LongKeysStayInsideTheNameField)
{
    storage_t s;
    // Fifteen characters plus the terminator exactly fill the field, whose last index is 15.
    const char* fifteen = "abcdefghijklmno";
    s.add(fifteen, 15);
    EXPECT_STREQ(s.uniforms[0].name, fifteen);
    EXPECT_EQ(s.get(fifteen), 15);

    // A longer key is its first 15 characters; the name field stays terminated.
    CaptureStderr();
    s.add("a-key-of-twenty-chars", 20);
    std::string err = GetCapturedStderr();
    EXPECT_NE(err.find("longer than 15 characters"), std::string::npos) << err;
    ASSERT_EQ(s.uniforms.size(), 2u);
    EXPECT_EQ(s.uniforms[1].name[15], 0);
    EXPECT_STREQ(s.uniforms[1].name, "a-key-of-twenty");
    // Lookups shorten the key too, so names that share their first 15 characters share one slot.
    EXPECT_EQ(s.get("a-key-of-twenty-chars"), 20);
    EXPECT_EQ(s.get("a-key-of-twenty"), 20);
}
