# Power, level and screening of brenzel's tests of independence against
# other tests (`make power`; statistical claims, so outside `make test`).
#
#   Rscript tools/power-benchmark.R [--sets=500] [--parts=power,level,...]
#
# Parts (all by default):
#   power   power at n = 100, alpha = 0.05, on the shapes of Simon and
#           Tibshirani's comment on MIC and three more, against Pearson,
#           Spearman, Kendall (cor.test), dCor (energy), Hoeffding (Hmisc),
#           MIC (minerva) and Chatterjee's xi (written from its formula);
#   level   the null level of every brenzel test at n = 30 and 100, each
#           test run as a user runs it (its own permutations);
#   shift   the level of the circular-shift test at n = 12, 20 and 40 on
#           independent AR(1) series: every shift once, against lags drawn
#           with replacement as the package drew them before;
#   shared  chipairs(test = TRUE) on independent columns: the rejection
#           rate of each pair with the shared null, and the family-wise
#           rate of Holm's adjustment;
#   screen  how often five planted pairs are among the top five of 105;
#   mtcars  the pairs of mtcars flagged after adjustment.
#
# Cheap by design: every statistic of `power` that depends on the ranks
# alone (the chi-plot statistics, the strength, the block statistic of two
# single columns, xi and MIC, which do not change under increasing
# transformations of either margin) has one null distribution per n. It is
# simulated once, from 1..n against random permutations, and every data set
# is compared with it; only dCor, which is not rank-based, permutes each
# data set (199 permutations); Hoeffding's test and cor.test use their own
# p-values. Monte Carlo standard errors are sqrt(p (1 - p) / sets).
# The comparators are installed for this benchmark only (see the Makefile).

.libPaths(c(Sys.getenv("BRENZEL_LIB", file.path(getwd(), "lib")), .libPaths()))
suppressPackageStartupMessages(library(brenzel))

argument <- function(name, default) {
  hit <- grep(sprintf("^--%s=", name), commandArgs(TRUE), value = TRUE)
  if (length(hit)) sub("^[^=]*=", "", hit[1L]) else default
}
sets <- as.integer(argument("sets", "500"))
parts <- strsplit(argument("parts", "power,level,shift,shared,screen,mtcars"),
                  ",")[[1L]]
null_draws <- as.integer(argument("null-draws", "4999"))
out_dir <- argument("out", file.path("out", "power"))
dir.create(out_dir, recursive = TRUE, showWarnings = FALSE)
have <- vapply(c("energy", "Hmisc", "minerva"), requireNamespace, NA,
               quietly = TRUE)
if (!all(have)) stop("make power installs energy, Hmisc and minerva; missing: ",
                     paste(names(have)[!have], collapse = ", "))
cat(sprintf("processor: %s; %d data sets per row\n",
            sub(".*: ", "", grep("model name", readLines("/proc/cpuinfo"),
                                 value = TRUE)[1L]), sets))

alpha <- 0.05
chi_of <- function(x, y) .Call(brenzel:::C_chivals2, x, y)$chi

# Chatterjee's xi of y on x, from its formula (no ties): the ranks r of y
# in the order of x, xi = 1 - 3 sum |r[i+1] - r[i]| / (n^2 - 1).
xi <- function(x, y) {
  n <- length(x)
  r <- rank(y)[order(x)]
  1 - 3 * sum(abs(diff(r))) / (n^2 - 1)
}
mic <- function(x, y) minerva::mine(x, y)$MIC

# The statistics compared with a null simulated once per n.
rank_statistics <- list(
  "chiplot_test meansq" = function(x, y) {
    chi <- chi_of(x, y); if (length(chi)) length(x) * mean(chi^2) else 0
  },
  "chiplot_test outside" = function(x, y) {
    chi <- chi_of(x, y); if (length(chi)) mean(abs(chi) > 1.78 / sqrt(length(x))) else 0
  },
  "chiplot_test mean" = function(x, y) {
    chi <- chi_of(x, y); if (length(chi)) abs(mean(chi)) else 0
  },
  "chiplot_test neighbour" = function(x, y) brenzel:::neighbour_test_value(x, y),
  "chiplot_test strength" = function(x, y) brenzel:::view_test_values(x, y),
  "chimult_test" = function(x, y) {
    v <- .Call(brenzel:::C_chimult, cbind(x, y), c(1L, 1L))
    v <- v[is.finite(v)]; if (length(v)) mean(v^2) else 0
  },
  "xi" = xi,
  "MIC" = mic)

null_tables <- new.env()
null_of <- function(name, n) {
  key <- paste(name, n)
  if (is.null(null_tables[[key]])) {
    f <- rank_statistics[[name]]
    draws <- lapply(seq_len(null_draws), function(b) f(seq_len(n), sample.int(n)))
    null_tables[[key]] <- if (length(draws[[1L]]) > 1L) do.call(rbind, draws) else
      unlist(draws)
  }
  null_tables[[key]]
}
shared_p <- function(name, x, y) {
  observed <- rank_statistics[[name]](x, y)
  null <- null_of(name, length(x))
  if (is.matrix(null)) {
    # The strength's four views, combined with the null draws as
    # chipairs() does with its shared null.
    return(brenzel:::combined_p_value(observed, null)[["p"]])
  }
  (1 + sum(null >= observed - 1e-10)) / (length(null) + 1)
}

p_values <- function(x, y) {
  ranked <- vapply(names(rank_statistics), shared_p, 0, x = x, y = y)
  c(ranked,
    Pearson = cor.test(x, y)$p.value,
    Spearman = suppressWarnings(cor.test(x, y, method = "spearman")$p.value),
    Kendall = suppressWarnings(cor.test(x, y, method = "kendall")$p.value),
    dCor = energy::dcor.test(x, y, R = 199)$p.value,
    Hoeffding = Hmisc::hoeffd(x, y)$P[1L, 2L])
}

# The shapes: x uniform on (0, 1) unless said, y = f(x) + noise * sd(f) e.
shapes <- list(
  linear = list(f = function(x) x, noise = 3),
  parabolic = list(f = function(x) 4 * (x - 0.5)^2, noise = 2),
  cubic = list(f = function(x) 128 * (x - 1/3)^3 - 48 * (x - 1/3)^2 - 12 * (x - 1/3),
               noise = 1.6),
  "sine, low frequency" = list(f = function(x) sin(4 * pi * x), noise = 1.5),
  "sine, high frequency" = list(f = function(x) sin(16 * pi * x), noise = 1.4),
  "x^(1/4)" = list(f = function(x) x^(1/4), noise = 3),
  circle = list(noise = 0.4),
  step = list(f = function(x) as.numeric(x > 0.5), noise = 2.6),
  "X shape" = list(noise = 0.9),
  "y = x e" = list(noise = 0.9))

draw_shape <- function(name, n, noise = shapes[[name]]$noise) {
  if (name == "circle") {
    angle <- runif(n, 0, 2 * pi)
    return(list(x = cos(angle) + noise * rnorm(n),
                y = sin(angle) + noise * rnorm(n)))
  }
  if (name == "X shape") {
    x <- runif(n, -1, 1)
    return(list(x = x, y = sample(c(-1, 1), n, TRUE) * x +
                  noise * sd(x) * rnorm(n)))
  }
  if (name == "y = x e") {
    x <- rnorm(n)
    return(list(x = x, y = x * rnorm(n) + noise * rnorm(n)))
  }
  x <- runif(n)
  fx <- shapes[[name]]$f(x)
  list(x = x, y = fx + noise * sd(shapes[[name]]$f(runif(10000))) * rnorm(n))
}

with_se <- function(rate, count) {
  sprintf("%.3f (%.3f)", rate, sqrt(rate * (1 - rate) / count))
}
write_table <- function(frame, file, title) {
  lines <- c(sprintf("## %s", title), "",
             paste("|", paste(names(frame), collapse = " | "), "|"),
             paste("|", paste(rep("---", ncol(frame)), collapse = " | "), "|"),
             apply(frame, 1L, function(r) paste("|", paste(r, collapse = " | "), "|")),
             "")
  writeLines(lines, file.path(out_dir, file))
  cat(lines, sep = "\n")
}

if ("power" %in% parts) {
  set.seed(20261216)
  started <- proc.time()
  rows <- lapply(names(shapes), function(name) {
    rejected <- rowMeans(vapply(seq_len(sets), function(k) {
      d <- draw_shape(name, 100L)
      p_values(d$x, d$y) <= alpha
    }, numeric(length(rank_statistics) + 5L)))
    rejected
  })
  power <- do.call(rbind, rows)
  rownames(power) <- names(shapes)
  saveRDS(power, file.path(out_dir, "power.rds"))
  frame <- data.frame(shape = names(shapes), noise = vapply(shapes, `[[`, 0, "noise"),
                      check.names = FALSE)
  for (test in colnames(power)) frame[[test]] <- with_se(power[, test], sets)
  frame <- rbind(frame, c("mean over shapes", "", sprintf("%.3f", colMeans(power))))
  write_table(frame, "power.md", sprintf(
    "Power at n = 100, alpha = 0.05, %d data sets per shape (SE in brackets)", sets))
  best <- apply(power, 1L, max)
  cat("\nShapes where the strength test is more than 0.05 below the first:",
      paste(names(best)[power[, "chiplot_test strength"] < best - 0.05], collapse = ", "),
      "\n")
  # The package's own tests against the best of all, shape by shape: the
  # test ?chiplot_test recommends for each kind of dependence.
  own <- grepl("^(chiplot_test|chimult_test)", colnames(power))
  gap <- data.frame(
    shape = rownames(power),
    "best brenzel test" = colnames(power)[own][apply(power[, own], 1L, which.max)],
    "its power" = sprintf("%.3f", apply(power[, own], 1L, max)),
    "best of all" = colnames(power)[apply(power, 1L, which.max)],
    "gap" = sprintf("%.3f", best - apply(power[, own], 1L, max)),
    check.names = FALSE)
  write_table(gap, "power-gap.md", "The package's best test on each shape against the best of all")
  cat(sprintf("power: %.0f s\n", (proc.time() - started)[["elapsed"]]))
}

if ("level" %in% parts) {
  set.seed(20261217)
  level_sets <- max(200L, sets)
  rows <- lapply(c(30L, 100L), function(n) {
    rejected <- rowMeans(vapply(seq_len(level_sets), function(k) {
      x <- rnorm(n)
      y <- rnorm(n)
      p <- c(
        meansq = chiplot_test(x, y, B = 199, statistic = "meansq")$p.value,
        outside = chiplot_test(x, y, B = 199, statistic = "outside")$p.value,
        mean = chiplot_test(x, y, B = 199, statistic = "mean")$p.value,
        neighbour = chiplot_test(x, y, B = 199, statistic = "neighbour")$p.value,
        strength = chiplot_test(x, y, B = 199)$p.value,
        "strength, shift" = chiplot_test(x, y, B = 199, statistic = "strength",
                                         null = "shift")$p.value,
        chimult = chimult_test(cbind(x, y), B = 199)$p.value)
      p <= alpha
    }, numeric(7L)))
    rejected
  })
  frame <- data.frame(n = c(30L, 100L))
  for (test in names(rows[[1L]])) {
    frame[[test]] <- with_se(vapply(rows, `[[`, 0, test), level_sets)
  }
  write_table(frame, "level.md", sprintf(
    "Level at alpha = 0.05 on independent normal pairs, B = 199, %d data sets", level_sets))
}

if ("shift" %in% parts) {
  set.seed(20261218)
  shift_sets <- max(400L, 2L * sets)
  rows <- lapply(c(12L, 20L, 40L), function(n) {
    rejected <- rowMeans(vapply(seq_len(shift_sets), function(k) {
      x <- as.numeric(arima.sim(list(ar = 0.5), n))
      y <- as.numeric(arima.sim(list(ar = 0.5), n))
      of <- function(v) rank_statistics[["chiplot_test meansq"]](x, v)
      observed <- of(y)
      every <- vapply(seq_len(n - 1L), function(lag)
        of(brenzel:::shift_by(y, lag)), 0)
      drawn <- every[sample.int(n - 1L, 199L, replace = TRUE)]
      exact <- chiplot_test(x, y, null = "shift", B = 999, statistic = "meansq")$p.value
      c(exact = exact <= alpha,
        enumerated = (1 + sum(every >= observed - 1e-10)) / n <= alpha,
        "with replacement" = (1 + sum(drawn >= observed - 1e-10)) / 200 <= alpha,
        strength = chiplot_test(x, y, null = "shift", B = 999,
                                statistic = "strength")$p.value <= alpha)
    }, numeric(4L)))
    rejected
  })
  frame <- data.frame(n = c(12L, 20L, 40L),
                      "largest attainable level" = sprintf("%.3f",
                        floor(alpha * c(12, 20, 40)) / c(12, 20, 40)),
                      check.names = FALSE)
  for (test in names(rows[[1L]])) {
    frame[[test]] <- with_se(vapply(rows, `[[`, 0, test), shift_sets)
  }
  write_table(frame, "shift.md", sprintf(paste(
    "Level of the circular-shift test at alpha = 0.05 on independent AR(1)",
    "series (coefficient 0.5), %d data sets: chiplot_test(null = \"shift\",",
    "B = 999) with meansq (exact), the same by hand (enumerated), lags drawn",
    "with replacement as before (B = 199), and the strength statistic"), shift_sets))
}

if ("shared" %in% parts) {
  set.seed(20261219)
  shared_sets <- max(100L, sets)
  n <- 50L
  results <- vapply(seq_len(shared_sets), function(k) {
    d <- as.data.frame(matrix(rnorm(n * 6L), n))
    s <- chipairs(d, test = TRUE, B = 999)$summary
    c(pair = mean(s$p_value <= alpha), holm = any(s$p_holm <= alpha),
      bh = any(s$p_bh <= alpha))
  }, numeric(3L))
  frame <- data.frame(
    "n" = n, "pairs" = 15L,
    "rejection rate per pair" = with_se(mean(results["pair", ]), 15 * shared_sets),
    "family-wise rate, Holm" = with_se(mean(results["holm", ]), shared_sets),
    "family-wise rate, BH" = with_se(mean(results["bh", ]), shared_sets),
    check.names = FALSE)
  write_table(frame, "shared.md", sprintf(paste(
    "chipairs(test = TRUE) on 6 independent normal columns, shared null",
    "(1499 draws), %d data sets; the per-pair SE ignores the dependence",
    "between the pairs of a data set"), shared_sets))
}

if ("screen" %in% parts) {
  set.seed(20261220)
  screen_sets <- max(100L, sets %/% 2L)
  n <- 150L
  planted <- c("sine", "sawtooth", "step", "X", "linear")
  make_data <- function() {
    u <- matrix(runif(n * 5L), n)
    cols <- list(
      s1 = u[, 1], sine = sin(16 * pi * u[, 1]) + 0.6 * rnorm(n),
      s2 = u[, 2], sawtooth = (4 * u[, 2]) %% 1 + 0.25 * rnorm(n),
      s3 = u[, 3], step = (u[, 3] > 0.5) + 0.9 * rnorm(n),
      s4 = 2 * u[, 4] - 1,
      X = sample(c(-1, 1), n, TRUE) * (2 * u[, 4] - 1) + 0.35 * rnorm(n),
      s5 = u[, 5], linear = u[, 5] + 0.75 * rnorm(n))
    as.data.frame(c(cols, stats::setNames(lapply(1:5, function(j) rnorm(n)),
                                          paste0("noise", 1:5))))
  }
  pair_measures <- function(d) {
    combos <- utils::combn(names(d), 2L)
    key <- paste(combos[1L, ], combos[2L, ])
    mine <- minerva::mine(as.matrix(d))$MIC
    hoeffding <- Hmisc::hoeffd(as.matrix(d))$D
    strength <- chipairs(d)$summary
    tested <- chipairs(d, test = TRUE)$summary
    tested_key <- paste(tested$x, tested$y)
    list(key = key,
         strength = strength$strength,
         # chipairs(test = TRUE)'s order: p-value, then strength (p-values
         # of the shared null tie only at its smallest value).
         "strength, test order" = -order(order(
           tested$p_value, -tested$strength))[match(key, tested_key)],
         Spearman = abs(cor(d, method = "spearman")[t(combos)]),
         Pearson = abs(cor(d)[t(combos)]),
         dCor = apply(combos, 2L, function(v) energy::dcor(d[[v[1]]], d[[v[2]]])),
         Hoeffding = hoeffding[t(combos)],
         MIC = mine[t(combos)],
         xi = apply(combos, 2L, function(v) max(xi(d[[v[1]]], d[[v[2]]]),
                                                 xi(d[[v[2]]], d[[v[1]]]))))
  }
  planted_keys <- c(sine = "s1 sine", sawtooth = "s2 sawtooth", step = "s3 step",
                    X = "s4 X", linear = "s5 linear")
  hits <- lapply(seq_len(screen_sets), function(k) {
    m <- pair_measures(make_data())
    vapply(setdiff(names(m), "key"), function(measure) {
      top <- m$key[order(-m[[measure]])[1:5]]
      planted_keys %in% top
    }, logical(5L))
  })
  share <- Reduce(`+`, hits) / screen_sets
  frame <- data.frame(measure = colnames(share), check.names = FALSE)
  for (j in seq_along(planted)) frame[[planted[j]]] <- with_se(share[j, ], screen_sets)
  frame[["all five"]] <- with_se(
    colMeans(do.call(rbind, lapply(hits, function(h) colSums(h) == 5L))), screen_sets)
  write_table(frame, "screen.md", sprintf(paste(
    "Screening: 15 variables at n = 150 with five planted pairs; share of %d",
    "data sets in which each planted pair is among the top five of 105"),
    screen_sets))
}

if ("mtcars" %in% parts) {
  set.seed(1)
  cp <- chipairs(mtcars, test = TRUE)
  combos <- utils::combn(names(mtcars), 2L)
  spearman <- apply(combos, 2L, function(v) suppressWarnings(
    cor.test(mtcars[[v[1]]], mtcars[[v[2]]], method = "spearman")$p.value))
  hoeffding <- Hmisc::hoeffd(as.matrix(mtcars))$P[t(combos)]
  frame <- data.frame(
    method = c("chipairs(test = TRUE), Holm", "chipairs(test = TRUE), BH",
               "Spearman, Holm", "Spearman, BH", "Hoeffding, Holm"),
    "pairs flagged at 0.05" = c(sum(cp$summary$p_holm <= alpha),
                                sum(cp$summary$p_bh <= alpha),
                                sum(p.adjust(spearman, "holm") <= alpha),
                                sum(p.adjust(spearman, "BH") <= alpha),
                                sum(p.adjust(hoeffding, "holm") <= alpha)),
    check.names = FALSE)
  write_table(frame, "mtcars.md", "Pairs of mtcars (55) flagged after adjustment")
}
