#!/usr/bin/env bash
# check-cmake-minimum.sh: the project's CMake files use nothing newer than the
# minimum the top CMakeLists.txt declares (cmake_minimum_required), checked
# three ways with whatever newer CMake the machine has:
#   every cmake_minimum_required in the tree names that same version;
#   a configure in a fresh tree, where that call sets every policy to the
#     minimum's behaviour, with developer and deprecation warnings made
#     errors: code that leans on a newer policy's behaviour warns that the
#     policy is not set, and fails here;
#   a reading of the CMake files against the installed CMake's own reference
#     (Help/ of cmake-data), which marks everything added after 3.0 with
#     ".. versionadded:: X.Y": no command, module, variable, property or
#     generator expression added after the minimum is used, nor a keyword
#     added after it to a command the files call.
# The reading is by name: a name added later and written for another
# meaning (a variable of our own) is a finding too, and is renamed; comments
# are not read. What the reference does not mark (add_subdirectory's SYSTEM,
# 3.25, is one) it cannot find. Prints one "ok:" or "FAIL:" line per check.
set -u
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$MPAFRAME_ROOT" || exit 2

minimum=$(sed -n 's/^cmake_minimum_required(VERSION \([0-9.]*\)).*/\1/p' CMakeLists.txt)
[ -n "$minimum" ] || { echo "check-cmake-minimum.sh: no minimum in CMakeLists.txt" >&2; exit 2; }
help=$(cmake --system-information 2>/dev/null | sed -n 's/^CMAKE_ROOT "\(.*\)"$/\1/p')/Help
[ -d "$help/command" ] || { echo "check-cmake-minimum.sh: no CMake reference in $help" >&2; exit 2; }
echo "minimum: CMake $minimum; reference: $help ($(cmake --version | head -n 1))"

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files -- 'CMakeLists.txt' '*/CMakeLists.txt' '*.cmake' '*.cmake.in')
else
  mapfile -t files < <(find . -path ./build -prune -o \( -name CMakeLists.txt -o -name '*.cmake' \
    -o -name '*.cmake.in' \) -type f -print | sed 's|^\./||')
fi

one_minimum() {
  local file version bad=0
  while IFS=: read -r file version; do
    [ "$version" = "$minimum" ] || { echo "  $file: $version"; bad=1; }
  done < <(grep -o 'cmake_minimum_required(VERSION [0-9.]*' "${files[@]}" |
    sed 's/cmake_minimum_required(VERSION //')
  [ $bad -eq 0 ]
}
check "every cmake_minimum_required names $minimum" one_minimum

tree=$MPAFRAME_ROOT/build/cmake-minimum
policy_clean() {
  rm -rf "$tree"
  cmake -S "$MPAFRAME_ROOT" -B "$tree" -G Ninja -Werror=dev -Werror=deprecated \
    -DMPAFRAME_BUILD_TESTS=ON -DMPAFRAME_BUILD_TOOLS=ON -DMPAFRAME_BUILD_FUZZ=ON \
    -DMPAFRAME_BUILD_BENCH=OFF >"$tree.log" 2>&1 && return 0
  grep -A 5 -E 'CMake (Error|Warning|Deprecation)' "$tree.log" | head -n 30
  return 1
}
check "configure at the minimum's policies, warnings as errors" policy_clean

# The features added after the minimum, one "kind name version" a line, then
# every use of one in the files: perl reads both (part of every Debian
# system, as in lib.sh).
newer_features_used() {
  perl - "$minimum" "$help" "${files[@]}" <<'PERL'
use strict;
use warnings;
my ($minimum, $help, @files) = @ARGV;
sub newer { my ($v) = @_; my ($a, $b) = split /\./, $v; my ($ma, $mb) = split /\./, $minimum;
            return $a > $ma || ($a == $ma && $b > $mb); }
sub slurp { my ($f) = @_; open my $h, '<', $f or die "$f: $!"; local $/; return <$h>; }
my (%commands, %variables, %properties, %modules, %genexes, %keywords);
# A page's own version: a versionadded before its first paragraph.
sub page_version {
  my ($text) = @_;
  my @lines = split /\n/, $text;
  for my $line (@lines[2 .. ($#lines < 8 ? $#lines : 8)]) {
    return $1 if $line =~ /^\.\. versionadded:: (\d+\.\d+)/;
  }
  return undef;
}
for my $page (glob "$help/command/*.rst") {
  my ($name) = $page =~ m{/([^/]+)\.rst$};
  my $text = slurp($page);
  my $version = page_version($text);
  $commands{lc $name} = $version if defined $version && newer($version);
  # Keywords added later, from each versionadded block below the page's own:
  # inside a list of options, the option the block belongs to (the term
  # above it); at the margin, the keyword of the signature that follows, or
  # the first ``KEYWORD`` of its paragraph.
  my @lines = split /\n/, $text;
  for (my $i = 9; $i <= $#lines; ++$i) {
    next unless $lines[$i] =~ /^(\s*)\.\. versionadded:: (\d+\.\d+)/ && newer($2);
    my ($indent, $version_added) = (length $1, $2);
    my $keyword;
    if ($indent > 0) {
      for (my $j = $i - 1; $j >= 0; --$j) {
        next if $lines[$j] =~ /^\s*$/ || ($lines[$j] =~ /^(\s*)/ && length $1 >= $indent);
        ($keyword) = $lines[$j] =~ /([A-Z][A-Z0-9_]+)/;
        last;
      }
    } else {
      my $paragraph = '';
      for (my $j = $i + 1; $j <= $#lines; ++$j) {
        next if $lines[$j] =~ /^\s*$/ && $paragraph eq '';
        last if $lines[$j] =~ /^\s*$/ && $paragraph !~ /code-block/;
        $paragraph .= " $lines[$j]";
        last if $paragraph =~ /code-block.*\(/;
      }
      ($keyword) = $paragraph =~ /code-block[^(]*\(\s*([A-Z][A-Z0-9_]+)/;
      ($keyword) = $paragraph =~ /``([A-Z][A-Z0-9_]+)``/ unless defined $keyword;
    }
    $keywords{lc $name}{$keyword} //= $version_added if defined $keyword;
  }
}
for my $page (glob "$help/variable/*.rst") {
  my ($name) = $page =~ m{/([^/]+)\.rst$};
  my $version = page_version(slurp($page));
  $variables{$name} = $version if defined $version && newer($version);
}
for my $page (glob "$help/prop_*/*.rst") {
  my ($name) = $page =~ m{/([^/]+)\.rst$};
  my $version = page_version(slurp($page));
  $properties{$name} = $version if defined $version && newer($version);
}
for my $page (glob "$help/module/*.rst") {
  my $text = slurp($page);
  my ($name) = $text =~ /^\.\. cmake-module:: \.\.\/\.\.\/Modules\/(\w+)\.cmake/m;
  next unless defined $name;
  # The module's reference is the bracket comment at the top of its file.
  my ($reference) = slurp("$help/../Modules/$name.cmake") =~ /\.rst:\n(.*?)\]=+\]/s;
  next unless defined $reference;
  my $version = page_version($reference);
  $modules{$name} = $version if defined $version && newer($version);
}
# Directives inside pages: generator expressions, and the commands and
# variables that modules define.
for my $page (glob("$help/manual/*.rst"), glob("$help/../Modules/*.cmake")) {
  my @lines = split /\n/, slurp($page);
  for (my $i = 0; $i <= $#lines; ++$i) {
    next unless $lines[$i] =~ /^(\s*)\.\. (genex|command|variable):: (\S+)/;
    my ($indent, $kind, $name) = (length $1, $2, $3);
    for (my $j = $i + 1; $j <= $#lines && $j <= $i + 6; ++$j) {
      last if $lines[$j] =~ /^(\s*)\.\. (genex|command|variable)::/;
      next unless $lines[$j] =~ /versionadded:: (\d+\.\d+)/;
      my $version = $1;
      last unless newer($version);
      if ($kind eq 'genex') {
        my ($genex) = $name =~ /^\$<([A-Z0-9_]+)/;
        $genexes{$genex} //= $version if defined $genex;
      } elsif ($kind eq 'command') {
        $commands{lc $name} //= $version;
      } else {
        $variables{$name} //= $version;
      }
      last;
    }
  }
}
my $found = 0;
for my $file (@files) {
  my $text = slurp($file);
  $text =~ s/#[^\n]*//g;  # comments
  my $at = sub { my ($pos) = @_; return 1 + (substr($text, 0, $pos) =~ tr/\n//); };
  while ($text =~ /\b([A-Za-z_][A-Za-z0-9_]*)\s*\(/g) {
    my ($command, $start) = (lc $1, pos $text);
    # The arguments: up to the matching parenthesis.
    my ($depth, $end) = (1, $start);
    while ($end < length $text && $depth > 0) {
      my $c = substr $text, $end++, 1;
      $depth += $c eq '(' ? 1 : $c eq ')' ? -1 : 0;
    }
    my $arguments = substr $text, $start, $end - $start - 1;
    if (exists $commands{$command}) {
      printf "  %s:%d: command %s() (CMake %s)\n", $file, $at->($start), $command, $commands{$command};
      ++$found;
    }
    if (exists $keywords{$command}) {
      for my $word ($arguments =~ /(?<![\w\$\{<])([A-Z][A-Z0-9_]+)(?![\w}>])/g) {
        next unless exists $keywords{$command}{$word};
        printf "  %s:%d: %s(%s) (CMake %s)\n", $file, $at->($start), $command, $word,
               $keywords{$command}{$word};
        ++$found;
      }
    }
    if ($command =~ /^(set_target_properties|set_property|get_property|get_target_property|set_tests_properties|set_source_files_properties|set_directory_properties|define_property)$/) {
      for my $word ($arguments =~ /(?<![\w\$\{<])([A-Z][A-Z0-9_]+)(?![\w}>])/g) {
        next unless exists $properties{$word};
        printf "  %s:%d: property %s (CMake %s)\n", $file, $at->($start), $word, $properties{$word};
        ++$found;
      }
    }
    if ($command eq 'include' && $arguments =~ /^\s*(\w+)\s*$/ && exists $modules{$1}) {
      printf "  %s:%d: module %s (CMake %s)\n", $file, $at->($start), $1, $modules{$1};
      ++$found;
    }
  }
  for my $name (keys %variables) {
    (my $pattern = quotemeta $name) =~ s/\\<[^>]*\\>/[A-Za-z0-9_]+/g;
    while ($text =~ /(?<![A-Za-z0-9_])($pattern)(?![A-Za-z0-9_])/g) {
      printf "  %s:%d: variable %s (CMake %s)\n", $file, $at->(pos $text), $1, $variables{$name};
      ++$found;
    }
  }
  while ($text =~ /\$<([A-Z0-9_]+)[:>]/g) {
    next unless exists $genexes{$1};
    printf "  %s:%d: \$<%s> (CMake %s)\n", $file, $at->(pos $text), $1, $genexes{$1};
    ++$found;
  }
}
exit($found == 0 ? 0 : 1);
PERL
}
check "nothing added after CMake $minimum used in ${#files[@]} CMake files" newer_features_used
checks_passed
