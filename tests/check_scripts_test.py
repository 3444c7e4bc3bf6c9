#!/usr/bin/env python3
"""The source checks themselves: what function_length.py takes for a
function and how long, what include_cycles.py takes for a circle."""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import function_length  # noqa: E402
import include_cycles  # noqa: E402


def spans(src):
    """(name, first line, length) of each function found in `src`."""
    found = function_length.functions_of(textwrap.dedent(src))
    return sorted((f.name, f.first, f.length) for f in found)


def body(lines):
    """`lines` statements, one a line."""
    return "\n".join(f"  x += {k};" for k in range(lines))


class FunctionLengthTest(unittest.TestCase):

    def test_what_is_a_function_and_its_length(self):
        cases = [
            ("a function: its body, brace to brace", """\
             // f
             int f(int a,
                   int b) {
               return a + b;
             }
             """, [("f", 2, 3)]),
            ("declarations, defaulted and deleted ones are none", """\
             int f(int a);
             struct S {
               S() = default;
               S(const S&) = delete;
               S& operator=(const S&) = default;
               int g() const;
             };
             """, []),
            ("namespaces and extern C blocks hold functions, and are none", """\
             namespace a::b {
             namespace {
             extern "C" {
             void f() {
             }
             }
             }  // namespace
             }
             extern "C" void g(int) { h(); }
             """, [("f", 4, 2), ("g", 9, 1)]),
            ("a member function in a class body counts on its own", """\
             class C : public B {
              public:
               explicit C(int a) : a_(a), b_{a, 2}, c_{} {
                 Start();
               }
               ~C() override { Stop(); }
               int a() const noexcept { return a_; }
               auto b() -> int { return b_; }
               template <typename T>
               T get() & { return T{}; }
               struct Inner {
                 void f() {}
               };
               int a_{0};
               std::function<void()> on_end_{[] {}};
              private:
               int b_ = 3;
             };
             """, [("C", 3, 3), ("a", 7, 1), ("b", 8, 1), ("f", 12, 1), ("get", 9, 1),
                   ("lambda", 15, 1), ("~C", 6, 1)]),
            ("operators", """\
             bool operator==(const A& a, const A& b) { return a.x == b.x; }
             struct F {
               void operator()(int) const {
               }
               operator bool() const { return true; }
               F& operator=(F&&) noexcept {
                 return *this;
               }
             };
             """, [("operator()", 3, 2), ("operator=", 6, 3), ("operator==", 1, 1),
                   ("operator bool", 5, 1)]),
            ("a lambda inside a function is part of it", """\
             void f() {
               auto g = [&](int a) {
                 return a;
               };
               std::sort(v.begin(), v.end(), [](int a, int b) { return a < b; });
             }
             """, [("f", 1, 6)]),
            ("a lambda outside any function is a function", """\
             const auto kMake = [](int a) -> int {
               return a;
             };
             Table kTable[] = {
               {"a", [](int) {
                 return 1;
               }},
             };
             INSTANTIATE(Suite, [](const auto& info) {
               return info.name;
             });
             """, [("kMake", 1, 3), ("lambda", 5, 3), ("lambda", 9, 3)]),
            ("a TEST macro's body is a function", """\
             TEST(Suite, Name) {
               EXPECT_EQ(1, 1);
             }
             TEST_F(Fixture, Other) { EXPECT_TRUE(true); }
             """, [("TEST(Suite, Name)", 1, 3), ("TEST_F(Fixture, Other)", 4, 1)]),
            ("braces in comments, strings, characters and raw strings count for nothing", """\
             // void g() {
             /* void h() {
             } */
             void f() {
               const char* a = "{ \\" {";
               char b = '{';
               char c = '\\'';
               auto d = R"x(
             }
             )" {
             )x";
               auto e = u8R"({)";
               int n = 1'000'000;
             }
             """, [("f", 4, 11)]),
            ("preprocessor lines count for nothing", """\
             #define BLOCK { \\
               }
             #if X
             #endif
             void f() {
             #ifdef Y
               y();
             #endif
             }
             """, [("f", 5, 5)]),
            ("a local class is part of the function", """\
             void f() {
               struct Local {
                 void g() {
                 }
               };
             }
             """, [("f", 1, 6)]),
            ("templates and enums", """\
             template <class T, typename U = int>
             void f(T t) {
               g(t);
             }
             enum class E : int { kA = 1, kB };
             template <class T>
             struct S {
               void m() {}
             };
             """, [("f", 1, 3), ("m", 8, 1)]),
        ]
        for what, src, want in cases:
            with self.subTest(what):
                self.assertEqual(spans(src), sorted(want))

    def test_the_limit_is_eighty_lines_of_body(self):
        for statements, too_long in ((78, False), (79, True)):
            with self.subTest(statements=statements):
                with tempfile.TemporaryDirectory() as tmp:
                    path = os.path.join(tmp, "a.cc")
                    with open(path, "w") as f:
                        f.write("// first\nvoid Long(int x) {\n" + body(statements) + "\n}\n")
                    run = subprocess.run(
                        [sys.executable, os.path.join(HERE, "function_length.py"), tmp],
                        capture_output=True, text=True)
                    self.assertEqual(run.returncode, 1 if too_long else 0, run.stdout)
                    if too_long:
                        self.assertIn(f"{path}:2: Long is {statements + 2} lines (at most 80)",
                                      run.stdout)


class IncludeCyclesTest(unittest.TestCase):

    def run_on(self, files):
        with tempfile.TemporaryDirectory() as tmp:
            os.mkdir(os.path.join(tmp, "m"))
            for name, text in files.items():
                with open(os.path.join(tmp, "m", name), "w") as f:
                    f.write(textwrap.dedent(text))
            graph = include_cycles.read_graph(tmp, "m")
            return [([s[0] for s in steps], comp) for steps, comp in include_cycles.circles(graph)]

    def test_circles_and_none(self):
        cases = [
            ("a tree", {
                "a.h": '#include "m/b.h"\n#include "m/c.h"\n',
                "b.h": '#include "m/c.h"\n',
                "c.h": "",
                "a.cc": '#include "m/a.h"\n',
            }, []),
            ("headers that include each other", {
                "a.h": '#include "m/b.h"\n',
                "b.h": '#include "m/c.h"\n',
                "c.h": '#include "m/a.h"\n',
                "d.h": '#include "m/a.h"\n',
            }, [(["m/a.h", "m/b.h", "m/c.h"], ["m/a.h", "m/b.h", "m/c.h"])]),
            ("a header that includes itself", {
                "a.h": '#include "m/a.h"\n',
            }, [(["m/a.h"], ["m/a.h"])]),
            ("a class named, not included, closes the circle", {
                "a.h": "struct Job;\nstruct A {\n  struct Work* w;\n};\n",
                "b.h": '#include "m/a.h"\nstruct Work {\n  A a;\n};\n',
            }, [(["m/a.h", "m/b.h"], ["m/a.h", "m/b.h"])]),
            ("a class named that no header of the folder defines is none", {
                "a.h": "class Platform;\nstruct A {\n  struct Other* o;\n};\n",
                "b.h": '#include "m/a.h"\nclass B final : public A {};\n',
            }, []),
            ("commented-out and other folders' includes are none", {
                "a.h": '// #include "m/b.h"\n#include "core/b.h"\n#include <m/b.h>\n',
                "b.h": '#include "m/a.h"\n',
            }, []),
        ]
        for what, files, want in cases:
            with self.subTest(what):
                self.assertEqual(self.run_on(files), want)

    def test_the_circle_is_named_with_its_lines(self):
        with tempfile.TemporaryDirectory() as tmp:
            os.mkdir(os.path.join(tmp, "m"))
            for name, text in (("a.h", '\n#include "m/b.h"\n'), ("b.h", '#include "m/a.h"\n')):
                with open(os.path.join(tmp, "m", name), "w") as f:
                    f.write(text)
            run = subprocess.run([sys.executable, os.path.join(HERE, "include_cycles.py"), tmp, "m"],
                                 capture_output=True, text=True)
        self.assertEqual(run.returncode, 1)
        self.assertEqual(run.stdout, "include circle: m/a.h -> m/b.h -> m/a.h\n"
                         '  m/a.h:2: #include "m/b.h"\n'
                         '  m/b.h:1: #include "m/a.h"\n')


if __name__ == "__main__":
    unittest.main()
