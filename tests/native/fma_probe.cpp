// Control for the fused multiply-add check: under the FMA variant's flags
// this must compile to a fused instruction, otherwise the check proves
// nothing.
double fma_probe(double a, double b, double c) { return a * b + c; }
