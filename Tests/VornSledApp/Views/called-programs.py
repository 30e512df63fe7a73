#!/usr/bin/env python3
"""Prints the names of the programs the shell scripts given as arguments call, one per line.

A name counts where the shell would run it: the first word of each simple command (after
assignments, `!` and the words that open a block), inside command substitutions too, and the
command a wrapper such as `timeout`, `env`, `exec` or the session script's `vorn_run` runs. Comments, here-documents, quoted texts
and functions the scripts define are left out. Builtins are not told apart from programs here; the
caller asks the shell which names are files."""

import re
import shlex
import sys

# Words after which the next word is again a command.
OPENERS = {"if", "then", "else", "elif", "while", "until", "do", "!", "{", "time"}
# Words that end or continue a construct and are no command of their own.
CLOSERS = {"fi", "done", "esac", "}", "in", ";;"}
REDIRECTIONS = {">", ">>", "<", "<<", "<<<", ">&", "<&", "&>", ">|"}


def without_here_documents(text):
    lines, kept, ending = text.split("\n"), [], None
    for line in lines:
        if ending is not None:
            if line.strip() == ending:
                ending = None
            continue
        kept.append(line)
        opened = re.search(r"(?<!<)<<-?\s*(['\"]?)([A-Za-z_][A-Za-z0-9_]*)\1", line)
        if opened:
            ending = opened.group(2)
    return "\n".join(kept)


def substitutions(word):
    """The texts of the $( ... ) substitutions in a word, outermost first."""
    found, start = [], word.find("$(")
    while start != -1:
        depth, index = 0, start + 1
        while index < len(word):
            if word[index] == "(":
                depth += 1
            elif word[index] == ")":
                depth -= 1
                if depth == 0:
                    break
            index += 1
        found.append(word[start + 2:index])
        start = word.find("$(", index)
    return found


def tokens(text):
    # Line ends separate commands as ";" does. Each line starts with one, since the lexer drops the
    # line end after a comment with the comment.
    text = "\n".join("; " + line for line in text.replace("\\\n", " ").split("\n"))
    lexer = shlex.shlex(text, posix=True, punctuation_chars=";&|()<>\n")
    lexer.whitespace_split = True
    lexer.commenters = "#"
    lexer.whitespace = " \t\r"
    try:
        return list(lexer)
    except ValueError as error:
        sys.exit(f"cannot read the script: {error}")


def called(text, functions):
    names = []
    words = tokens(without_here_documents(text))
    at_command, skip_until_separator, wrapper = True, False, None
    index = 0
    while index < len(words):
        word = words[index]
        index += 1
        for inner in substitutions(word):
            names += called(inner, functions)
        if word and word.strip(";&|()\n") == "" and word not in REDIRECTIONS:
            at_command, skip_until_separator, wrapper = True, False, None
            continue
        if word in REDIRECTIONS or re.fullmatch(r"[0-9]*[<>]+&?", word):
            index += 1  # its target
            continue
        if skip_until_separator:
            continue
        if not at_command:
            continue
        if word in OPENERS:
            continue
        if word in CLOSERS:
            at_command = False
            continue
        if word in {"for", "case", "select", "function", "local", "export", "declare", "readonly", "unset"}:
            skip_until_separator = True
            continue
        if re.fullmatch(r"[A-Za-z_][A-Za-z0-9_]*(\[[^]]*\])?\+?=.*", word, re.S):
            continue  # an assignment before the command
        if wrapper == "timeout" and (word.startswith("-") or re.fullmatch(r"[0-9.]+[smhd]?", word)):
            continue
        if wrapper == "env" and (word.startswith("-") or word in {"PATH"}):
            if word == "-u":
                index += 1
            continue
        if word == "command" and index < len(words) and words[index].startswith("-"):
            skip_until_separator = True  # `command -v NAME` asks, it does not run
            continue
        if re.fullmatch(r"[A-Za-z0-9_][A-Za-z0-9_.+-]*", word) and word not in functions:
            names.append(word)
        if word in {"timeout", "env", "exec", "setsid", "nice", "sudo", "xargs", "xvfb-run", "vorn_run"}:
            wrapper = word
            continue
        at_command = False
    return names


def main():
    texts = []
    for name in sys.argv[1:]:
        with open(name, encoding="utf-8") as script:
            texts.append(script.read())
    functions = set()
    for text in texts:
        functions |= set(re.findall(r"^\s*(?:function\s+)?([A-Za-z_][A-Za-z0-9_-]*)\s*\(\)", text, re.M))
    names = []
    for text in texts:
        names += called(text, functions)
    for name in sorted(set(names)):
        print(name)


if __name__ == "__main__":
    main()
