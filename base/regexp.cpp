/*
 * Turns a pattern into a flat list of instructions and runs that list against a subject by
 * backtracking. compile has the pattern parsed into a tree, which Compiler lowers into
 * Program::code; exec decodes the subject to code points and lets one Matcher try start positions
 * from left to right. Group g keeps its start in capture slot 2g and its end in 2g+1, with group 0
 * the whole match and -1 for unset. Positions stay code point indexes until exec maps them to byte
 * offsets. Compiler and Matcher must agree on what each instruction's operands mean.
 */
#include "base/regexp.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <utility>

#include "base/regexp_program.h"
#include "base/utf8.h"

namespace lv {
using namespace regexp_internal;

namespace {

// ---- Compiler ---------------------------------------------------------------

class Compiler {
  public:
    // Holds a reference, so the program must outlive the compiler. Code is appended behind what is
    // already there, and jump targets are absolute indexes into it.
    explicit Compiler(Regexp::Program& program) : m_program(program) {}

    // Appends the code for `node`, recursing into its children. A node that matches falls through
    // to the instruction after its last one. With `backward` set, as inside a lookbehind, the code
    // consumes text from right to left. On an error the program is left half written and must be
    // dropped.
    Result<void> emit(const Node& node, bool backward) {
        if (m_program.code.size() > kMaxProgram)
            return std::unexpected(Error{"invalid regular expression: pattern too large"});
        auto& code = m_program.code;
        switch (node.kind) {
            case Node::Kind::Empty:
                return {};
            case Node::Kind::Char:
                // Folded once here; the matcher folds the subject's character before comparing, so
                // both sides must use the same fold().
                code.push_back({Op::Char, backward,
                                m_program.ignore_case ? static_cast<uint32_t>(fold(node.c))
                                                      : static_cast<uint32_t>(node.c)});
                return {};
            case Node::Kind::Any:
                code.push_back({Op::Any, backward});
                return {};
            case Node::Kind::Class:
                code.push_back({Op::Class, backward, node.index});
                return {};
            case Node::Kind::Assert:
                code.push_back({Op::Assert, backward, node.index});
                return {};
            case Node::Kind::Backref:
                code.push_back({Op::Backref, backward, node.index});
                return {};
            // parse_pattern has already rewritten named references as numbered ones in any tree it
            // returns.
            case Node::Kind::NamedBackref:
                return std::unexpected(
                    Error{"invalid regular expression: invalid named reference"});
            case Node::Kind::Seq: {
                const size_t n = node.kids.size();
                for (size_t k = 0; k < n; ++k) {
                    // Moving right to left, the last item has to match first: for (?<=ab) the code
                    // tests b, then a.
                    if (auto r = emit(*node.kids[backward ? n - 1 - k : k], backward); !r)
                        return r;
                }
                return {};
            }
            case Node::Kind::Alt: {
                // For a|b placed at index 0 this gives 0 Split(1, 3), 1 Char a, 2 Jmp 4, 3 Char b,
                // with the code after the alternation at 4. Earlier alternatives are tried first.
                // Targets are patched through indexes rather than references, because push_back
                // may move the vector.
                std::vector<size_t> jumps;
                for (size_t k = 0; k < node.kids.size(); ++k) {
                    const bool last = k + 1 == node.kids.size();
                    size_t split = 0;
                    if (!last) {
                        split = code.size();
                        code.push_back({Op::Split});
                        code[split].a = static_cast<uint32_t>(code.size());
                    }
                    if (auto r = emit(*node.kids[k], backward); !r)
                        return r;
                    if (!last) {
                        jumps.push_back(code.size());
                        code.push_back({Op::Jmp});
                        code[split].b = static_cast<uint32_t>(code.size());
                    }
                }
                for (const size_t j : jumps)
                    code[j].a = static_cast<uint32_t>(code.size());
                return {};
            }
            case Node::Kind::Group: {
                if (node.capture < 0)
                    return emit(*node.kids.front(), backward);
                const auto start = static_cast<uint32_t>(2 * node.capture);
                // A backward body reaches the group's end before its start, so the two slots are
                // saved in the opposite order and still come out as start, then end.
                code.push_back({Op::Save, false, backward ? start + 1 : start});
                if (auto r = emit(*node.kids.front(), backward); !r)
                    return r;
                code.push_back({Op::Save, false, backward ? start : start + 1});
                return {};
            }
            case Node::Kind::Look: {
                const size_t look = code.size();
                // Bit 2 of `b` marks a negated look. `a` is patched below to the instruction after
                // the body's Match, where the outer run resumes. A look inside a lookbehind sets
                // its own direction from node.behind instead of inheriting it.
                code.push_back(
                    {Op::Look, false, 0, (node.behind ? 1u : 0u) | (node.negate ? 2u : 0u)});
                if (auto r = emit(*node.kids.front(), node.behind); !r)
                    return r;
                code.push_back({Op::Match});
                code[look].a = static_cast<uint32_t>(code.size());
                return {};
            }
            case Node::Kind::Repeat:
                return emit_repeat(node, backward);
        }
        return {};
    }

  private:
    // Unsets the groups inside a loop body, so that an iteration never sees captures of the one
    // before. first_group and last_group are group counts before and after the body: in
    // (a)(?:(b)(c))* they are 1 and 3, which clears slots 4 up to but not including 8, that is
    // groups 2 and 3.
    void clear(const Node& node) {
        if (node.first_group < node.last_group) {
            m_program.code.push_back(
                {Op::Clear, false, 2 * (node.first_group + 1), 2 * (node.last_group + 1)});
        }
    }

    // Unrolls the `min` mandatory copies, then adds either one loop or max - min optional copies.
    // The body is emitted again for each copy, so nested counts multiply; the size checks stop
    // that growth with an error.
    Result<void> emit_repeat(const Node& node, bool backward) {
        auto& code = m_program.code;
        const Node& body = *node.kids.front();
        for (uint32_t k = 0; k < node.min; ++k) {
            clear(node);
            if (auto r = emit(body, backward); !r)
                return r;
            if (code.size() > kMaxProgram)
                return std::unexpected(Error{"invalid regular expression: pattern too large"});
        }
        // This also covers {0}: no code is emitted, and the groups inside keep their numbers but
        // stay unset.
        if (node.max == node.min)
            return {};
        // Each further iteration is optional and must consume something.
        const uint32_t reg = m_program.registers++;
        const auto iteration = [&]() -> Result<size_t> {
            const size_t split = code.size();
            code.push_back({Op::Split});
            const auto body_start = static_cast<uint32_t>(code.size());
            code.push_back({Op::Mark, false, reg});
            clear(node);
            LV_TRY(emit(body, backward));
            code.push_back({Op::Progress, false, reg});
            if (node.greedy)
                code[split].a = body_start;
            else
                code[split].b = body_start;
            return split;
        };
        // Fills the branch that leaves the loop. Split tries `a` first, so a greedy loop has its
        // body in `a` and its exit in `b`, and a lazy loop the reverse.
        auto exit_of = [&](size_t split, uint32_t target) {
            if (node.greedy)
                code[split].b = target;
            else
                code[split].a = target;
        };
        // For a* at index 0: 0 Split(1, 5), 1 Mark, 2 Char a, 3 Progress, 4 Jmp 0, and the exit is
        // 5. The lazy a*? differs only in its Split(5, 1).
        if (node.max == kInfinity) {
            LV_TRY_ASSIGN(auto split, iteration());
            code.push_back({Op::Jmp, false, static_cast<uint32_t>(split)});
            exit_of(split, static_cast<uint32_t>(code.size()));
            return {};
        }
        // a{2,4} becomes two plain copies and two optional ones. Both optional Splits exit behind
        // the last copy, because skipping the third a rules out a fourth.
        std::vector<size_t> splits;
        for (uint32_t k = node.min; k < node.max; ++k) {
            LV_TRY_ASSIGN(auto split, iteration());
            splits.push_back(split);
            if (code.size() > kMaxProgram)
                return std::unexpected(Error{"invalid regular expression: pattern too large"});
        }
        for (const size_t split : splits)
            exit_of(split, static_cast<uint32_t>(code.size()));
        return {};
    }

    Regexp::Program& m_program;
};

// ---- Matcher ----------------------------------------------------------------

struct Subject {
    std::u32string text;
    std::vector<size_t> offsets;  // byte offset of each code point, and of the end
};

// Keeps byte offsets next to the text: "éa" gives two code points and the offsets 0, 2, 3. The
// extra last entry lets a match that ends at the end of the text be mapped too.
Subject decode(std::string_view bytes) {
    Subject s;
    s.text.reserve(bytes.size());
    s.offsets.reserve(bytes.size() + 1);
    size_t i = 0;
    while (i < bytes.size()) {
        s.offsets.push_back(i);
        const auto [c, length] = decode_utf8(bytes.substr(i));
        s.text.push_back(c);
        i += length;
    }
    s.offsets.push_back(bytes.size());
    return s;
}

class Matcher {
  public:
    // The program and the text are held by reference and must outlive the matcher. The budget is
    // not reset between runs, so all start positions and nested looks draw on the same one.
    Matcher(const Regexp::Program& program, const std::u32string& text, int64_t budget)
        : m_p(program), m_s(text), m_budget(budget) {}

    bool exhausted() const { return m_budget < 0; }

    // Runs the program from `pc` at `sp`; on success `caps` holds the captures.
    bool run(uint32_t pc, size_t sp, std::vector<int64_t>& caps, std::vector<int64_t>& regs) {
        // Undo records and choice points share one stack, so popping to the nearest choice point
        // restores every capture and register changed since it was pushed. Register 0 is stored as
        // slot -2, register 1 as -3.
        struct Frame {
            uint32_t pc;
            int32_t slot;   // -1: a choice point; >= 0: a capture; <= -2: register -2 - slot
            int64_t value;  // choice point: the position; otherwise the old value
        };
        std::vector<Frame> stack;
        const auto& code = m_p.code;
        const size_t n = m_s.size();
        for (;;) {
            // One unit per instruction. The count stays negative once spent, which is how callers
            // tell a search cut short from an ordinary mismatch.
            if (--m_budget < 0)
                return false;
            const Inst& in = code[pc];
            bool ok = true;
            switch (in.op) {
                case Op::Char:
                case Op::Any:
                case Op::Class: {
                    if (in.backward ? sp == 0 : sp >= n) {
                        ok = false;
                        break;
                    }
                    const char32_t c = m_s[in.backward ? sp - 1 : sp];
                    // Classes test the unfolded character even when case is ignored, because the
                    // parser has already added the case variants to the set.
                    if (in.op == Op::Char)
                        ok = (m_p.ignore_case ? fold(c) : c) == in.a;
                    else if (in.op == Op::Any)
                        ok = !is_line_terminator(c);
                    else
                        ok = in_ranges(m_p.classes[in.a], c);
                    if (ok) {
                        sp = in.backward ? sp - 1 : sp + 1;
                        ++pc;
                    }
                    break;
                }
                case Op::Split:
                    stack.push_back({in.b, -1, static_cast<int64_t>(sp)});
                    pc = in.a;
                    break;
                case Op::Jmp:
                    pc = in.a;
                    break;
                case Op::Save:
                    stack.push_back({0, static_cast<int32_t>(in.a), caps[in.a]});
                    caps[in.a] = static_cast<int64_t>(sp);
                    ++pc;
                    break;
                case Op::Clear:
                    for (uint32_t slot = in.a; slot < in.b; ++slot) {
                        // Slots that are already unset need no undo record.
                        if (caps[slot] != -1) {
                            stack.push_back({0, static_cast<int32_t>(slot), caps[slot]});
                            caps[slot] = -1;
                        }
                    }
                    ++pc;
                    break;
                case Op::Mark:
                    stack.push_back({0, -2 - static_cast<int32_t>(in.a), regs[in.a]});
                    regs[in.a] = static_cast<int64_t>(sp);
                    ++pc;
                    break;
                case Op::Progress:
                    // An iteration that ended where its Mark was taken has consumed nothing.
                    // Failing here sends it back to an earlier choice, so (?:a?)* cannot loop
                    // forever on an empty body.
                    ok = regs[in.a] != static_cast<int64_t>(sp);
                    ++pc;
                    break;
                case Op::Assert:
                    ok = assertion(static_cast<AssertKind>(in.a), sp);
                    ++pc;
                    break;
                case Op::Backref: {
                    const int64_t start = caps[2 * in.a], end = caps[2 * in.a + 1];
                    // A group that is unset matches the empty string: the test is skipped and the
                    // position stays put.
                    if (start >= 0 && end >= start) {
                        const auto length = static_cast<size_t>(end - start);
                        if (in.backward ? sp < length : sp + length > n) {
                            ok = false;
                            break;
                        }
                        const size_t from = in.backward ? sp - length : sp;
                        for (size_t k = 0; ok && k < length; ++k) {
                            char32_t a = m_s[static_cast<size_t>(start) + k], b = m_s[from + k];
                            if (m_p.ignore_case)
                                a = fold(a), b = fold(b);
                            ok = a == b;
                        }
                        if (ok)
                            sp = in.backward ? sp - length : sp + length;
                    }
                    ++pc;
                    break;
                }
                case Op::Look: {
                    // The body runs as a nested search on a copy of the captures with its own
                    // stack, so once it has matched, its choice points are gone and it is not
                    // retried. Captures of a positive look are copied back with undo records;
                    // those of a negated one are dropped. `sp` is left alone, as a look consumes
                    // nothing.
                    std::vector<int64_t> inner = caps;
                    const bool matched = run(pc + 1, sp, inner, regs);
                    if (exhausted())
                        return false;
                    const bool negate = in.b & 2;
                    ok = matched != negate;
                    if (ok && !negate) {
                        for (size_t slot = 0; slot < caps.size(); ++slot) {
                            if (inner[slot] != caps[slot]) {
                                stack.push_back({0, static_cast<int32_t>(slot), caps[slot]});
                                caps[slot] = inner[slot];
                            }
                        }
                    }
                    pc = in.a;
                    break;
                }
                case Op::Match:
                    m_end = sp;
                    // Returning without unwinding leaves the captures of the successful path in
                    // `caps`.
                    return true;
            }
            if (ok)
                continue;
            // Undo back to the last choice point and take its other branch.
            for (;;) {
                // With no choice left the run has failed, and the captures and registers it
                // recorded are back at their old values.
                if (stack.empty())
                    return false;
                const Frame frame = stack.back();
                stack.pop_back();
                if (frame.slot == -1) {
                    pc = frame.pc;
                    sp = static_cast<size_t>(frame.value);
                    break;
                }
                if (frame.slot >= 0)
                    caps[static_cast<size_t>(frame.slot)] = frame.value;
                else
                    regs[static_cast<size_t>(-2 - frame.slot)] = frame.value;
            }
        }
    }

    size_t end() const { return m_end; }

  private:
    bool assertion(AssertKind kind, size_t sp) const {
        switch (kind) {
            case AssertKind::Begin:
                return sp == 0;
            case AssertKind::End:
                return sp == m_s.size();
            case AssertKind::WordBoundary:
            case AssertKind::NotWordBoundary: {
                // Both ends of the text count as non-word, so \b holds at 0 in "a" but nowhere in
                // an empty text.
                const bool before = sp > 0 && is_word(m_s[sp - 1]);
                const bool after = sp < m_s.size() && is_word(m_s[sp]);
                return (before != after) == (kind == AssertKind::WordBoundary);
            }
        }
        return false;
    }

    const Regexp::Program& m_p;
    const std::u32string& m_s;
    int64_t m_budget;
    size_t m_end = 0;
};

std::u32string decode_pattern(std::string_view pattern) {
    return decode(pattern).text;
}

}  // namespace

// Instruction 0 saves the start of group 0 and the final Save its end, so the whole match is
// captured like any other group. The program is only written here, before it is shared as const.
Result<Regexp> Regexp::compile(std::string_view pattern, Case mode) {
    auto program = std::make_shared<Program>();
    program->ignore_case = mode == Case::Insensitive;
    LV_TRY_ASSIGN(auto tree,
                  parse_pattern(decode_pattern(pattern), program->ignore_case, *program));
    program->code.push_back({Op::Save, false, 0});
    Compiler compiler(*program);
    LV_TRY(compiler.emit(*tree, false));
    program->code.push_back({Op::Save, false, 1});
    program->code.push_back({Op::Match});
    // Index 1 is the first instruction of the pattern itself. ^a puts the Assert there, so only
    // position 0 needs trying; ^a|b puts a Split there and is searched at each position.
    program->anchored = program->code.size() > 1 && program->code[1].op == Op::Assert &&
                        program->code[1].a == static_cast<uint32_t>(AssertKind::Begin);
    return Regexp(std::move(program));
}

std::optional<Regexp::Captures> Regexp::exec(std::string_view subject) const {
    const Subject s = decode(subject);
    const size_t slots = 2 * m_program->names.size();
    // Enough for any linear pattern many times over; a search that needs more
    // is a runaway.
    Matcher matcher(*m_program, s.text, 1000000 + 200 * static_cast<int64_t>(s.text.size()));
    std::vector<int64_t> caps(slots, -1), regs(m_program->registers, -1);
    // The end of the text is a start position as well, so an empty match can be found there and an
    // empty subject still gets one run.
    const size_t last_start = m_program->anchored ? 0 : s.text.size();
    for (size_t start = 0; start <= last_start; ++start) {
        std::fill(caps.begin(), caps.end(), -1);
        if (matcher.run(0, start, caps, regs)) {
            Captures out(m_program->names.size());
            for (size_t g = 0; g < out.size(); ++g) {
                const int64_t a = caps[2 * g], b = caps[2 * g + 1];
                // Such a group took no part in the match and keeps its empty optional.
                if (a < 0 || b < a)
                    continue;
                const size_t from = s.offsets[static_cast<size_t>(a)];
                const size_t to = s.offsets[static_cast<size_t>(b)];
                // A view into the caller's bytes, valid only while those live. In "éa", slots 1
                // and 2 become bytes 2 to 3, which is "a".
                out[g] = subject.substr(from, to - from);
            }
            return out;
        }
        if (matcher.exhausted())
            return std::nullopt;
    }
    return std::nullopt;
}

size_t Regexp::group_count() const {
    // Entry 0 of the names stands for the whole match and is not a group.
    return m_program->names.size() - 1;
}

const std::vector<std::string>& Regexp::group_names() const {
    return m_program->names;
}

}  // namespace lv
