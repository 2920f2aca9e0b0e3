# The table of hostile calls run by tools/hostile-harness.R. Each case is
# one call, as R code evaluated in a child where the objects of
# tools/hostile-fixtures.R exist, and what a sound package does with it:
#   "valid"    a value (anything else is a fault; `check`, when given, is
#              R code on `value` that is TRUE for a right answer)
#   "input"    an invalid argument: a classed error of the package
#   "damaged"  an object of the package's classes no longer as its
#              constructor made it: a classed error of the package
#   "either"   a value or a classed error of the package, both fine (inputs
#              a function may reasonably take or refuse)
#   "plain"    a damaged object printed: a classed error, or a value (the
#              printed lines) that says the object is no longer sound
# The table is built from smaller tables: bad values of each kind of
# argument crossed with the functions that take it, and damages of each
# class crossed with the methods that compute from it.

cases <- list()
add <- function(id, code, kind, check = NULL) {
  cases[[length(cases) + 1L]] <<- list(id = id, code = code, kind = kind,
                                       check = check)
}

# Every call template (one %s for the argument) crossed with every bad
# value (its code and its kind), as cases "<function>/<argument> <value>".
add_crossed <- function(templates, argument, values) {
  for (f in names(templates)) {
    for (v in names(values)) {
      add(sprintf("%s/%s %s", f, argument, v),
          sprintf(templates[[f]], values[[v]][1L]), values[[v]][2L])
    }
  }
}

# --- Data ----------------------------------------------------------------
# Bad values for the data of the two-variable functions, with the kind each
# is.
pair_data <- list(
  "NULL" = c("NULL", "input"),
  "numeric(0)" = c("numeric(0)", "input"),
  "one value" = c("1", "input"),
  "NA" = c("NA", "input"),
  "all NA" = c("rep(NA_real_, 30)", "input"),
  "one complete pair" = c("c(1, rep(NA, 29))", "input"),
  "NaN" = c("rep(NaN, 30)", "input"),
  "Inf" = c("replace(x, 3, Inf)", "either"),
  "all Inf" = c("rep(Inf, 30)", "either"),
  "character" = c("letters[1:30 %% 26 + 1]", "input"),
  "numbers as text" = c("as.character(x)", "either"),
  "logical" = c("rep(c(TRUE, FALSE), 15)", "either"),
  "factor" = c("factor(rep(1:3, 10))", "either"),
  "list" = c("as.list(x)", "either"),
  "function" = c("mean", "input"),
  "complex" = c("complex(real = x, imaginary = 1)", "input"),
  "raw" = c("as.raw(1:30)", "input"),
  "matrix of 3" = c("X", "input"),
  "text data frame" = c("dat_text", "input"),
  "shorter" = c("x[1:29]", "input"),
  "longer" = c("c(x, 1)", "input"),
  "environment" = c("globalenv()", "input"),
  "Date" = c("Sys.Date() + 1:30", "either"),
  "constant" = c("rep(1, 30)", "either")
)
pair_functions <- c(chiplot = "chiplot(%s, y)", kplot = "kplot(%s, y)",
                    chiplot_test = "chiplot_test(%s, y, B = 19)",
                    kplot_envelope = "kplot(%s, y, envelope = TRUE, B = 19)")
add_crossed(pair_functions, "x", pair_data)
for (f in names(pair_functions)) {
  add(sprintf("%s/y missing", f), sub(", y", "", sprintf(pair_functions[[f]], "x")),
      "input")
  add(sprintf("%s/two columns", f), sub(", y", "", sprintf(pair_functions[[f]], "dat[1:2]")),
      "valid")
  add(sprintf("%s/two pairs", f), sprintf(sub(", y", ", c(2, 1)", pair_functions[[f]]), "c(1, 2)"),
      "either")
}

# chimult's matrix and its block sizes.
matrix_data <- list(
  "NULL" = c("NULL", "input"),
  "numeric(0)" = c("numeric(0)", "input"),
  # The statistic is defined for any number of rows, NaN for one, and
  # -Inf for no columns: chimult() gives it.
  "0 rows" = c("X[0, ]", "either"),
  "1 row" = c("X[1, , drop = FALSE]", "either"),
  "2 rows" = c("X[1:2, ]", "either"),
  "text" = c("matrix(letters[1:10], 5)", "input"),
  "NA row" = c("replace(X, 1, NA)", "valid"),
  "all NA" = c("X * NA", "either"),
  "NaN" = c("X * NaN", "either"),
  "Inf" = c("replace(X, 1, Inf)", "either"),
  "list" = c("as.list(x)", "input"),
  "data frame" = c("dat[1:3]", "valid"),
  "text data frame" = c("dat_text", "input"),
  "vector" = c("x", "either"),
  "function" = c("mean", "input"),
  "complex" = c("X + 0i", "input"),
  "array" = c("array(1:60, c(5, 4, 3))", "input"),
  "0 columns" = c("X[, 0]", "either")
)
matrix_functions <- c(chimult = "chimult(%s)", chimult_test = "chimult_test(%s, B = 19)")
add_crossed(matrix_functions, "X", matrix_data)
block_values <- list(
  "ones" = c("c(1, 1, 1)", "valid"), "one block" = c("3", "valid"),
  "1 + 2" = c("c(1, 2)", "valid"), "zero" = c("c(0, 3)", "input"),
  "negative" = c("c(-1, 4)", "input"), "NA" = c("c(NA, 2)", "input"),
  "short sum" = c("c(1, 1)", "input"), "long sum" = c("c(1, 1, 1, 1)", "input"),
  "text" = c("\"a\"", "input"), "fraction" = c("c(1.5, 1.5)", "input"),
  "2^31" = c("2^31", "input"), "2^31 - 1" = c("c(2^31 - 1, 1)", "input"),
  "NULL" = c("NULL", "input"), "numeric(0)" = c("numeric(0)", "input"),
  "logical" = c("c(TRUE, TRUE, TRUE)", "either"), "list" = c("list(1, 2)", "input"),
  "Inf" = c("c(Inf, 1)", "input"), "huge length" = c("seq_len(2^31)", "input")
)
for (f in names(matrix_functions)) {
  for (v in names(block_values)) {
    # The test is of independence between blocks: one block is no test.
    kind <- if (f == "chimult_test" && v == "one block") "input" else block_values[[v]][2L]
    add(sprintf("%s/D %s", f, v),
        sub("%s", paste0("X, D = ", block_values[[v]][1L]), matrix_functions[[f]], fixed = TRUE),
        kind)
  }
}
add("chipairs/one column", "chipairs(dat[1])", "input")
add("chipairs/text column", "chipairs(dat_text)", "input")
add("chipairs/matrix", "chipairs(X)", "either")
add("chipairs/NULL", "chipairs(NULL)", "input")
add("chipairs/vector", "chipairs(x)", "input")
add("chipairs/all NA column", "chipairs(transform(dat, d = NA_real_))", "either")
add("chipairs/2 rows", "chipairs(dat[1:2, ])", "either")
# Pairs without two complete rows have an NA strength, with a warning.
add("chipairs/1 row", "chipairs(dat[1, ])", "either")
add("chipairs/0 rows", "chipairs(dat[0, ])", "either")

# --- Scalars -----------------------------------------------------------
# Bad values of a number argument; `valid` lists those of them the
# argument takes.
scalar_values <- list(
  "NULL" = "NULL", "numeric(0)" = "numeric(0)", "NA" = "NA", "NA_real_" = "NA_real_",
  "NaN" = "NaN", "Inf" = "Inf", "-Inf" = "-Inf", "-1" = "-1", "0" = "0",
  "0.5" = "0.5", "2^31 - 1" = "2^31 - 1", "2^31" = "2^31", "1e308" = "1e308",
  "text" = "\"a\"", "two" = "c(1, 2)", "TRUE" = "TRUE", "list" = "list(1)",
  "huge length" = "seq_len(2^31)", "complex" = "1+0i", "-0.5" = "-0.5"
)
scalar_arguments <- list(
  list(id = "chiplot_test/B", code = "chiplot_test(x, y, B = %s)", valid = character(), either = character()),
  list(id = "chimult_test/B", code = "chimult_test(X, B = %s)", valid = character(), either = character()),
  list(id = "kplot/B", code = "kplot(x, y, envelope = TRUE, B = %s)", valid = character(), either = character()),
  list(id = "chiplot_band/B", code = "chiplot_band(30, B = %s)", valid = character(), either = character()),
  list(id = "chipairs/B", code = "chipairs(dat[1:3], test = TRUE, B = %s)", valid = character(), either = character()),
  list(id = "chiplot_band/n", code = "chiplot_band(%s, B = 20)", valid = character(), either = character()),
  list(id = "chiplot_test/level", code = "chiplot_test(x, y, B = 19, statistic = \"outside\", level = %s)", valid = character(), either = "0.5"),
  list(id = "chimult_test/level", code = "chimult_test(X, B = 19, level = %s)", valid = "0.5", either = character()),
  list(id = "kplot/level", code = "kplot(x, y, envelope = TRUE, B = 19, level = %s)", valid = "0.5", either = character()),
  list(id = "chiplot_band/level", code = "chiplot_band(30, B = 20, level = %s)", valid = "0.5", either = character()),
  list(id = "chipairs/level", code = "chipairs(dat[1:3], level = %s)", valid = character(), either = character()),
  list(id = "summary.chiplot/level", code = "summary(cp, level = %s)", valid = character(), either = character()),
  list(id = "plot.chiplot/level", code = "plot(cp, level = %s)", valid = "NULL", either = character()),
  list(id = "plot.chimult/level", code = "plot(cm, level = %s)", valid = "0.5", either = "NULL"),
  list(id = "glance.chiplot/level", code = "generics::glance(cp, level = %s)", valid = character(), either = character()),
  list(id = "augment.chiplot/level", code = "generics::augment(cp, data = dat, level = %s)", valid = character(), either = character()),
  list(id = "plot.chiplot/label", code = "plot(cp, label = %s)", valid = c("0"), either = c("2^31 - 1", "2^31", "1e308", "Inf")),
  list(id = "plot.chimult/label", code = "plot(cm, label = %s)", valid = c("0"), either = c("2^31 - 1", "2^31", "1e308", "Inf")),
  list(id = "autoplot.chiplot/label", code = "ggplot2::ggplot_build(ggplot2::autoplot(cp, label = %s))", valid = c("0"), either = c("2^31 - 1", "2^31", "1e308", "Inf"))
)
printed <- c(chiplot = "cp", kplot = "kp", chimult = "cm", chipairs = "cpp",
             chiplot_test = "ct", chimult_test = "mt", summary.chiplot = "scp",
             summary.chimult = "scm", chiplot_band = "band")
# The print() methods of summary.chiplot and chiplot_band have fixed
# decimals and no 'digits'.
for (cls in setdiff(names(printed), c("summary.chiplot", "chiplot_band"))) {
  scalar_arguments[[length(scalar_arguments) + 1L]] <- list(
    id = sprintf("print.%s/digits", cls),
    code = sprintf("print(%s, digits = %%s)", printed[[cls]]),
    valid = character(), either = character())
}
for (cls in c("chiplot", "kplot", "chimult", "chipairs")) {
  scalar_arguments[[length(scalar_arguments) + 1L]] <- list(
    id = sprintf("print.%s/rows", cls),
    code = sprintf("print(%s, rows = %%s)", printed[[cls]]),
    valid = c("0", "Inf", "2^31 - 1", "2^31", "1e308"), either = character())
}
scalar_arguments[[length(scalar_arguments) + 1L]] <- list(
  id = "format.summary.chimult/digits", code = "format(scm, digits = %s)",
  valid = character(), either = character())
for (a in scalar_arguments) {
  for (v in names(scalar_values)) {
    kind <- if (v %in% a$valid) "valid" else if (v %in% a$either) "either" else "input"
    add(sprintf("%s %s", a$id, v), sprintf(a$code, scalar_values[[v]]), kind)
  }
}
# A few values each argument must take.
add("chiplot_test/B 19", "chiplot_test(x, y, B = 19)", "valid",
    check = "value$p.value > 0 && value$p.value <= 1")
add("chiplot_band/n 10", "chiplot_band(10, B = 20)", "valid",
    check = "all(value$limit >= 0 & value$limit <= 1)")
add("print.chiplot/digits 22", "print(cp, digits = 22)", "valid")
add("summary.chiplot/levels", "summary(cp, level = c(0.9, 0.99))", "valid",
    check = "all(value$band$outside >= 0 & value$band$outside <= value$kept)")

# --- Choices -----------------------------------------------------------
enum_values <- list(
  "bogus" = "\"bogus\"", "NA" = "NA", "NA_character_" = "NA_character_",
  "character(0)" = "character(0)", "number" = "1", "empty" = "\"\"",
  "TRUE" = "TRUE", "list" = "list(\"none\")", "two words" = "c(\"a\", \"b\")"
)
enum_arguments <- c(
  "chiplot/tail" = "chiplot(x, y, tail = %s)",
  "chiplot_test/tail" = "chiplot_test(x, y, B = 19, tail = %s)",
  "chiplot_test/statistic" = "chiplot_test(x, y, B = 19, statistic = %s)",
  "chiplot_test/null" = "chiplot_test(x, y, B = 19, null = %s)",
  "chimult_test/null" = "chimult_test(X, B = 19, null = %s)",
  "chipairs/null" = "chipairs(dat[1:3], test = TRUE, B = 19, null = %s)",
  "chipairs/band" = "chipairs(dat[1:3], band = %s)",
  "chiplot_band/type" = "chiplot_band(30, B = 20, type = %s)",
  "plot.chimult/type" = "plot(cm, type = %s)",
  "plot.chimult_test/type" = "plot(mt, type = %s)",
  "plot.chipairs/type" = "plot(cpp, type = %s)",
  "summary.chiplot/band" = "summary(cp, band = %s)",
  "plot.chiplot/band" = "plot(cp, band = %s)",
  "kplot/ties" = "kplot(x, y, ties = %s)",
  "chimult/center" = "chimult(X, center = %s)",
  "chimult_test/center" = "chimult_test(X, B = 19, center = %s)"
)
for (a in names(enum_arguments)) {
  for (v in names(enum_values)) {
    add(sprintf("%s %s", a, v), sprintf(enum_arguments[[a]], enum_values[[v]]), "input")
  }
  add(sprintf("%s NULL", a), sprintf(enum_arguments[[a]], "NULL"), "either")
}
add("chiplot/tail abbreviated", "chiplot(x, y, tail = \"up\")", "valid")
add("chimult/center mean", "chimult(X, center = \"mean\")", "either")

# --- na.action ---------------------------------------------------------
na_values <- list(
  "name of na.omit" = c("\"na.omit\"", "either"),
  "na.fail with NA" = c("na.fail", "input"),
  "matrix-returning" = c("function(d) as.matrix(d)", "either"),
  "failing" = c("function(d) stop(\"boom\")", "input"),
  "NULL-returning" = c("function(d) NULL", "input"),
  "no rows" = c("function(d) d[0, , drop = FALSE]", "either"),
  "number" = c("42", "input"),
  "unknown name" = c("\"bogus\"", "input"),
  "extra rows" = c("function(d) rbind(d, d)", "input"),
  "reordered" = c("function(d) d[rev(seq_len(nrow(d))), , drop = FALSE]", "either"),
  "text column" = c("function(d) { d[[1]] <- as.character(d[[1]]); d }", "either")
)
with_na <- c(
  chiplot = "chiplot(replace(x, 1, NA), y, na.action = %s)",
  chiplot_formula = "chiplot(~ a + b, data = transform(dat, a = replace(a, 1, NA)), na.action = %s)",
  kplot = "kplot(replace(x, 1, NA), y, na.action = %s)",
  chiplot_test = "chiplot_test(replace(x, 1, NA), y, B = 19, na.action = %s)",
  chimult = "chimult(replace(X, 1, NA), na.action = %s)",
  chimult_test = "chimult_test(replace(X, 1, NA), B = 19, na.action = %s)",
  chipairs = "chipairs(transform(dat[1:3], a = replace(a, 1, NA)), na.action = %s)"
)
add_crossed(with_na, "na.action", na_values)

# --- subset ------------------------------------------------------------
subset_values <- list(
  "unknown variable" = c("no_such_variable > 0", "input"),
  "text" = c("\"a\"", "input"),
  "out of range" = c("1000", "input"),
  "NA" = c("NA", "input"),
  "negative" = c("-1", "valid"),
  "condition" = c("a > 0", "valid"),
  "function" = c("mean", "input"),
  "failing" = c("stop(\"boom\")", "input"),
  "short logical" = c("c(TRUE, FALSE)", "either"),
  "one row" = c("1", "either"),
  "mixed signs" = c("c(-1, 2)", "input")
)
formula_functions <- c(
  chiplot = "chiplot(~ a + b, data = dat, subset = %s)",
  kplot = "kplot(~ a + b, data = dat, subset = %s)",
  chiplot_test = "chiplot_test(~ a + b, data = dat, B = 19, subset = %s)",
  chimult = "chimult(~ a | b + c, data = dat, subset = %s)",
  chimult_test = "chimult_test(~ a | b + c, data = dat, B = 19, subset = %s)"
)
add_crossed(formula_functions, "subset", subset_values)

# --- Formulas ----------------------------------------------------------
pair_formulas <- list(
  "~ a + b" = "valid", "~ log(a + 10) + b" = "valid", "~ I(a * 2) + b" = "valid",
  "b ~ a" = "input", "~ a" = "input", "~ a + b + c" = "input", "~ a * b" = "input",
  "~ a:b" = "input", "~ a - b" = "input", "~ ." = "input", "~ a + b - 1" = "input",
  "~ (a + b)" = "input", "~ a + b | c" = "input", "~ a + 1" = "input",
  "~ a + b + 0" = "input", "~ a + a" = "input", "~ no_such + b" = "input",
  "~ a + -b" = "input", "~ a + (b)" = "input", "~ a %in% b" = "input",
  "~ a + b^2" = "input", "~ a + c(b)" = "valid", "~ a + .b" = "input"
)
for (f in c("chiplot", "kplot", "chiplot_test")) {
  for (v in names(pair_formulas)) {
    extra <- if (f == "chiplot_test") ", B = 19" else ""
    add(sprintf("%s/formula %s", f, v), sprintf("%s(%s, data = dat%s)", f, v, extra),
        pair_formulas[[v]])
  }
  add(sprintf("%s/formula text", f), sprintf("%s(\"~ a + b\", data = dat)", f), "input")
  add(sprintf("%s/formula data list", f), sprintf("%s(~ a + b, data = list(a = x, b = y))", f), "either")
  add(sprintf("%s/formula data matrix", f), sprintf("%s(~ a + b, data = X)", f), "either")
}
block_formulas <- list(
  "~ a + b | c" = "valid", "~ a | b | c" = "valid", "~ a + b" = "valid",
  "~ a | log(b + 10)" = "valid", "~ (a | b) + c" = "input", "~ a * b | c" = "input",
  "~ a:b | c" = "input", "~ a - b | c" = "input", "~ ." = "input", "c ~ a | b" = "input",
  "~ a || b" = "input", "~ 1 | a" = "input", "~ a + b | (c)" = "input",
  "~ a | b | a" = "input", "~ a + b - 1 | c" = "input", "~ a + b | c + 0" = "input",
  "~ a | -b" = "input", "~ a | no_such" = "input", "~ a | b & c" = "input",
  "~ (a + b) | c" = "input", "~ a | I(b) + c" = "valid"
)
for (f in c("chimult", "chimult_test")) {
  for (v in names(block_formulas)) {
    extra <- if (f == "chimult_test") ", B = 19" else ""
    kind <- if (f == "chimult_test" && v == "~ a + b") "input" else block_formulas[[v]]
    add(sprintf("%s/formula %s", f, v), sprintf("%s(%s, data = dat%s)", f, v, extra),
        kind)
  }
}

# --- Per-point graphical arguments --------------------------------------
graphics <- list(
  "col of 2" = c("col = c(\"red\", \"blue\")", "input"),
  "pch of 3" = c("pch = 1:3", "input"),
  "cex of 29" = c("cex = rep(1, 29)", "input"),
  "lwd of 31" = c("lwd = rep(1, 31)", "input"),
  "bg of 2" = c("bg = 1:2", "input"),
  "col per row" = c("col = rep(\"red\", 30)", "valid"),
  "col of 1" = c("col = \"red\"", "valid"),
  "col NULL" = c("col = NULL", "either"),
  "col of 0" = c("col = character(0)", "either")
)
plotted <- c(chiplot = "plot(cp, %s)", chimult = "plot(cm, %s)",
             chimult_qq = "plot(cm, type = \"qq\", %s)", kplot = "plot(kp, %s)")
for (p in names(plotted)) {
  for (g in names(graphics)) {
    add(sprintf("plot.%s/%s", p, g), sprintf(plotted[[p]], graphics[[g]][1L]), graphics[[g]][2L])
  }
}

# --- Damaged objects ---------------------------------------------------
# Each damage is R code making a damaged copy of the fixture; each method
# list the calls that compute from an object of the class (%s is the
# object).
damages <- list(
  chiplot = c(
    "chi NA" = "with_column(cp, \"chi\", replace(cp$chi, 1, NA))",
    "chi above 1" = "with_column(cp, \"chi\", replace(cp$chi, 1, 2))",
    "lambda NaN" = "with_column(cp, \"lambda\", replace(cp$lambda, 1, NaN))",
    "lambda text" = "with_column(cp, \"lambda\", as.character(cp$lambda))",
    "index beyond" = "with_column(cp, \"index\", replace(cp$index, 1, 1000L))",
    "index NA" = "with_column(cp, \"index\", replace(cp$index, 1, NA))",
    "index negative" = "with_column(cp, \"index\", replace(cp$index, 1, -1L))",
    "chi removed" = "with_column(cp, \"chi\", NULL)",
    "n NA" = "damaged(cp, attrs = list(n = NA_integer_))",
    "n negative" = "damaged(cp, attrs = list(n = -1L))",
    "n 2^31" = "damaged(cp, attrs = list(n = 2^31))",
    "n text" = "damaged(cp, attrs = list(n = \"a\"))",
    "n removed" = "damaged(cp, attrs = list(n = NULL))",
    "rows NA" = "damaged(cp, attrs = list(rows = NA_integer_))",
    "n_kept wrong" = "damaged(cp, attrs = list(n_kept = 999L))",
    "varnames 3" = "damaged(cp, attrs = list(varnames = c(\"a\", \"b\", \"c\")))",
    "varnames NULL" = "damaged(cp, attrs = list(varnames = NULL))",
    "tail bogus" = "damaged(cp, attrs = list(tail = \"bogus\"))",
    "a list" = "structure(list(1, 2), class = \"chiplot\")",
    "a number" = "structure(1, class = \"chiplot\")"),
  kplot = c(
    "index NA" = "with_column(kp, \"index\", replace(kp$index, 1, NA))",
    "index beyond" = "with_column(kp, \"index\", replace(kp$index, 1, 1000L))",
    "W NA" = "with_column(kp, \"W\", replace(kp$W, 1, NA))",
    "H above 1" = "with_column(kp, \"H\", replace(kp$H, 1, 2))",
    "W removed" = "with_column(kp, \"W\", NULL)",
    "n NA" = "damaged(kp, attrs = list(n = NA_integer_))",
    "n negative" = "damaged(kp, attrs = list(n = -5L))",
    "rows short" = "damaged(kp, attrs = list(rows = 2L))",
    "ties bogus" = "damaged(kp, attrs = list(ties = \"a\"))",
    "varnames NULL" = "damaged(kp, attrs = list(varnames = NULL))",
    "envelope crossed" = "with_column(kpe, \"lower\", kpe$upper + 1)",
    "envelope NA" = "with_column(kpe, \"upper\", replace(kpe$upper, 2, NA))",
    "a list" = "structure(list(1, 2), class = \"kplot\")"),
  chimult = c(
    "D removed" = "damaged(cm, attrs = list(D = NULL))",
    "D negative" = "damaged(cm, attrs = list(D = c(-1L, 4L)))",
    "D NA" = "damaged(cm, attrs = list(D = c(NA, 1L, 1L)))",
    "D 2^31" = "damaged(cm, attrs = list(D = 2^31))",
    "text values" = "structure(as.character(cm), D = attr(cm, \"D\"), class = \"chimult\")",
    "a list" = "structure(list(1, 2), D = attr(cm, \"D\"), class = \"chimult\")",
    "a matrix" = "structure(matrix(1, 3, 3), D = attr(cm, \"D\"), class = \"chimult\")"),
  chipairs = c(
    "chiplots removed" = "damaged(cpp, chiplots = NULL)",
    "summary removed" = "damaged(cpp, summary = NULL)",
    "level 2" = "damaged(cpp, level = 2)",
    "band bogus" = "damaged(cpp, band = \"bogus\")",
    "data NULL" = "damaged(cpp, data = NULL)",
    "chiplots of numbers" = "damaged(cpp, chiplots = list(1, 2, 3))",
    "summary rows short" = "{ d <- cpp; d$summary <- d$summary[1, ]; d }",
    "a number" = "structure(1, class = \"chipairs\")"),
  chiplot_band = c(
    "limit -1" = "with_column(band, \"limit\", -1)",
    "limit NA" = "with_column(band, \"limit\", NA_real_)",
    "limit huge" = "with_column(band, \"limit\", 1e308)",
    "limit Inf" = "with_column(band, \"limit\", Inf)",
    "level 2" = "with_column(band, \"level\", 2)",
    "level NA" = "with_column(band, \"level\", NA_real_)",
    "share 2" = "with_column(band, \"share\", 2)",
    "c negative" = "with_column(band, \"c\", -1)",
    "limit removed" = "with_column(band, \"limit\", NULL)",
    "n negative" = "damaged(band, attrs = list(n = -1L))",
    "n NA" = "damaged(band, attrs = list(n = NA_integer_))",
    "n 2^31" = "damaged(band, attrs = list(n = 2^31))",
    "B NA" = "damaged(band, attrs = list(B = NA_integer_))",
    "type bogus" = "damaged(band, attrs = list(type = \"bogus\"))",
    "a number" = "structure(1, class = \"chiplot_band\")"),
  chiplot_test = c(
    "p.value 2" = "damaged(ct, p.value = 2)",
    "replicates removed" = "damaged(ct, replicates = NULL)",
    "replicates text" = "damaged(ct, replicates = letters)",
    "parameter removed" = "damaged(ct, parameter = NULL)",
    "method removed" = "damaged(ct, method = NULL)",
    "null bogus" = "damaged(ct, null = \"bogus\")",
    "B negative" = "damaged(ct, parameter = c(n = 30L, B = -1L))",
    "a number" = "structure(1, class = c(\"chiplot_test\", \"htest\"))"),
  chimult_test = c(
    "p.value 2" = "damaged(mt, p.value = 2)",
    "replicates removed" = "damaged(mt, replicates = NULL)",
    "values removed" = "damaged(mt, values = NULL)",
    "values text" = "damaged(mt, values = letters)",
    "envelope removed" = "damaged(mt, envelope = NULL)",
    "envelope crossed" = "{ d <- mt; d$envelope$lower <- d$envelope$upper + 1; d }",
    "envelope short" = "{ d <- mt; d$envelope <- d$envelope[1:3, ]; d }",
    "a number" = "structure(1, class = c(\"chimult_test\", \"htest\"))"),
  summary.chiplot = c(
    "band removed" = "damaged(scp, band = NULL)",
    "limit NA" = "{ d <- scp; d$band$limit <- NA_real_; d }",
    "outside negative" = "{ d <- scp; d$band$outside <- -1L; d }",
    "outside beyond kept" = "{ d <- scp; d$band$outside <- 999L; d }",
    "n negative" = "damaged(scp, n = -1L)",
    "kept negative" = "damaged(scp, kept = -1L)",
    "varnames NULL" = "damaged(scp, varnames = NULL)",
    "part bogus" = "damaged(scp, part = \"bogus\")",
    "tail bogus" = "damaged(scp, tail = \"bogus\")",
    "level 2" = "{ d <- scp; d$band$level <- 2; d }",
    "a number" = "structure(1, class = \"summary.chiplot\")"),
  summary.chimult = c(
    "n negative" = "damaged(scm, n = -1L)",
    "D removed" = "damaged(scm, D = NULL)",
    "beyond removed" = "damaged(scm, beyond = NULL)",
    "finite beyond n" = "damaged(scm, finite = 999L)",
    "share 2" = "{ d <- scm; d$beyond$share <- 2; d }",
    "quantiles text" = "damaged(scm, quantiles = letters)",
    "non_finite NULL" = "damaged(scm, non_finite = NULL)",
    "a number" = "structure(1, class = \"summary.chimult\")")
)
methods <- list(
  chiplot = c(print = "print(%s)", summary = "summary(%s)", plot = "plot(%s)",
              autoplot = "ggplot2::ggplot_build(ggplot2::autoplot(%s))",
              as.data.frame = "as.data.frame(%s)", tidy = "generics::tidy(%s)",
              glance = "generics::glance(%s)",
              augment = "generics::augment(%s, data = dat)"),
  kplot = c(print = "print(%s)", plot = "plot(%s)",
            autoplot = "ggplot2::ggplot_build(ggplot2::autoplot(%s))",
            tidy = "generics::tidy(%s)", glance = "generics::glance(%s)",
            augment = "generics::augment(%s, data = dat)"),
  chimult = c(print = "print(%s)", format = "format(%s)", summary = "summary(%s)",
              plot = "plot(%s)", plot_qq = "plot(%s, type = \"qq\")",
              autoplot = "ggplot2::ggplot_build(ggplot2::autoplot(%s))",
              as.data.frame = "as.data.frame(%s)", tidy = "generics::tidy(%s)",
              augment = "generics::augment(%s, data = dat)"),
  chipairs = c(print = "print(%s)", plot = "plot(%s)",
               heatmap = "plot(%s, type = \"heatmap\")",
               autoplot = "ggplot2::ggplot_build(ggplot2::autoplot(%s))",
               tidy = "generics::tidy(%s)", glance = "generics::glance(%s)"),
  chiplot_band = c(print = "print(%s)", plot = "plot(%s)",
                   autoplot = "ggplot2::ggplot_build(ggplot2::autoplot(%s))",
                   tidy = "generics::tidy(%s)",
                   summary_band = "summary(cp, band = %s)",
                   plot_band = "plot(cp, band = %s)",
                   chipairs_band = "chipairs(dat[1:3], band = %s)"),
  chiplot_test = c(print = "print(%s)", plot = "plot(%s)",
                   autoplot = "ggplot2::ggplot_build(ggplot2::autoplot(%s))",
                   tidy = "generics::tidy(%s)"),
  chimult_test = c(print = "print(%s)", plot = "plot(%s)",
                   plot_null = "plot(%s, type = \"null\")",
                   autoplot = "ggplot2::ggplot_build(ggplot2::autoplot(%s))",
                   tidy = "generics::tidy(%s)"),
  summary.chiplot = c(print = "print(%s)"),
  summary.chimult = c(print = "print(%s)", format = "format(%s)")
)
# print() of a chi-plot or K-plot that is no longer one (a column changed
# by dplyr, say) shows it as the data frame it is, saying so: that is the
# right answer, a value whose output names the problem.
plain_print <- c("chiplot print", "kplot print")
for (cls in names(damages)) {
  for (m in names(methods[[cls]])) {
    for (d in names(damages[[cls]])) {
      id <- sprintf("%s %s", cls, m)
      code <- sprintf(methods[[cls]][[m]], damages[[cls]][[d]])
      if (id %in% plain_print) {
        add(sprintf("%s/%s", id, d), sprintf("capture.output(%s)", code), "plain",
            check = "grepl(\"^<no longer a\", value[1])")
      } else {
        add(sprintf("%s/%s", id, d), code, "damaged")
      }
    }
    # The sound object, through the same method: a value.
    add(sprintf("%s %s/sound", cls, m),
        sprintf(methods[[cls]][[m]], printed[[cls]]), "valid")
  }
}

# --- Subsetting, renaming and dplyr -------------------------------------
# A subset or a renamed copy that is no longer sound becomes a plain data
# frame (with a message) or is refused; either is fine, an error of R's is
# not.
reshaped <- c(
  "rows" = "cp[1:3, ]", "columns" = "cp[, c(\"chi\", \"lambda\")]",
  "beyond" = "cp[1000, ]", "NA rows" = "cp[NA, ]", "negative" = "cp[-(1:50), ]",
  "logical" = "cp[cp$chi > 0, ]", "text" = "cp[\"a\", ]", "column text" = "cp[, \"nope\"]",
  "kplot rows" = "kp[1:3, ]", "kplot beyond" = "kp[1000, ]", "kplot column" = "kp[, \"W\"]",
  "chimult rows" = "cm[1:3]", "chimult beyond" = "cm[1000]", "chimult NA" = "cm[NA]",
  "chimult text" = "cm[\"a\"]", "chimult matrix index" = "cm[matrix(1, 2, 2)]",
  "names" = "{ d <- cp; names(d) <- c(\"a\", \"b\", \"c\"); d }",
  "names NULL" = "{ d <- cp; names(d) <- NULL; d }",
  "names numbers" = "{ d <- cp; names(d) <- 1:3; d }",
  "kplot names" = "{ d <- kp; names(d) <- c(\"a\", \"b\", \"c\"); d }",
  "dplyr filter" = "dplyr::filter(cp, chi > 0)",
  "dplyr mutate NA" = "dplyr::mutate(cp, chi = NA)",
  "dplyr select" = "dplyr::select(kp, -W)",
  "dplyr arrange" = "dplyr::arrange(kp, H)",
  "as.data.frame chimult nm" = "as.data.frame(cm, nm = 1:3)"
)
for (r in names(reshaped)) add(sprintf("reshape/%s", r), reshaped[[r]], "either")
for (cls in c("chiplot", "kplot")) {
  for (d in names(damages[[cls]])) {
    add(sprintf("%s [/%s", cls, d), sprintf("%s[1:3, ]", damages[[cls]][[d]]), "either")
  }
}
for (d in names(damages$chimult)) {
  add(sprintf("chimult [/%s", d), sprintf("%s[1:3]", damages$chimult[[d]]), "damaged")
}

# --- Right answers -----------------------------------------------------
# Valid calls whose values are checked for what must hold of any answer.
add("check/chiplot ranges", "chiplot(x, y)", "valid",
    check = "all(abs(value$chi) <= 1) && all(abs(value$lambda) <= 1) && all(value$index %in% 1:30)")
add("check/kplot ranges", "kplot(x, y)", "valid",
    check = "nrow(value) == 30 && all(value$H >= 0 & value$H <= 1) && all(value$W >= 0 & value$W <= 1)")
add("check/chimult length", "chimult(X)", "valid", check = "length(value) == 30")
add("check/chimult NA kept in place", "chimult(replace(X, 1, NA))", "valid",
    check = "length(value) == 30 && is.na(value[1]) && all(!is.na(value[-1]))")
add("check/chiplot_band ranges", "chiplot_band(30, B = 20, level = c(0.9, 0.99))", "valid",
    check = "all(value$limit >= 0 & value$limit <= 1) && all(value$share >= 0 & value$share <= 1) && !is.unsorted(value$limit)")
add("check/chimult_test p", "chimult_test(X, B = 19)", "valid",
    check = "value$p.value > 0 && value$p.value <= 1")
add("check/shift p", "chiplot_test(ts_x, ts_y, B = 19, null = \"shift\")", "valid",
    check = "value$p.value > 0 && value$p.value <= 1")
add("check/summary chimult", "summary(cm)", "valid",
    check = "value$finite <= value$n && all(value$beyond$outside <= value$finite)")
add("check/chipairs pairs", "chipairs(dat)", "valid", check = "nrow(value$summary) == 6")
add("check/summary of repeated rows", "summary(cp[rep(1, 40), ])", "valid",
    check = "value$kept == 40")
add("check/chipairs band abbreviated", "generics::glance(chipairs(dat, band = \"Fisher\"))", "valid")
add("check/subset drops a row", "chiplot(~ a + b, data = dat, subset = -1)", "valid",
    check = "attr(value, \"n\") == 29 && !(1L %in% value$index)")
add("check/na.omit drops a row", "chiplot(replace(x, 1, NA), y)", "valid",
    check = "attr(value, \"n\") == 29 && attr(value, \"rows\") == 30")

# --- Data too large ------------------------------------------------------
# Compact integer sequences, which cost nothing until they are copied: the
# count is refused at 2^31, and below it the copy fails for want of memory
# under the harness's cap, which must be the package's error too.
add("size/chiplot 2^31 observations", "chiplot(seq_len(2^31), seq_len(2^31))", "input")
add("size/chiplot 2^31 - 1 observations", "chiplot(seq_len(2^31 - 1), seq_len(2^31 - 1))", "either")
add("size/kplot 2^31 observations", "kplot(seq_len(2^31), seq_len(2^31))", "input")
add("size/chiplot_test 2^31 observations", "chiplot_test(seq_len(2^31), seq_len(2^31), B = 19)", "input")
add("size/chimult 2^31 rows", "chimult(seq_len(2^31))", "input")
