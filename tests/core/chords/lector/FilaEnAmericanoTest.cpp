#include "core/chords/lector/FilaEnAmericano.h"

#include <gtest/gtest.h>

namespace filaenamericano
{

using namespace corvantix::acordes::lector;

namespace
{
    const std::string F ("\xE2\x80\x87");
}

TEST (FilaEnAmericano, RewritesChordsKeepingColumns)
{
    EXPECT_EQ (filaEnAmericano ("Sol   Re"), "G     D");
    EXPECT_EQ (filaEnAmericano ("Lam7  Do,  Mi"), "Am7   C,   E");
    EXPECT_EQ (filaEnAmericano ("hola que tal"), "hola que tal");
    EXPECT_EQ (filaEnAmericano (""), "");
    EXPECT_EQ (filaEnAmericano ("Am   G  "), "Am   G  ");  // nothing to rewrite: unchanged, spaces kept
    // A longer letter form needs room after the chord; at the end of the row it always fits.
    EXPECT_EQ (filaEnAmericano ("C-7 G"), "Cm7 G");
    EXPECT_EQ (filaEnAmericano ("C\xCE\x94 G"), "C\xCE\x94 G");
    EXPECT_EQ (filaEnAmericano ("C\xCE\x94    G"), "Cmaj7 G");
    EXPECT_EQ (filaEnAmericano ("G C\xCE\x94"), "G Cmaj7");
    EXPECT_EQ (filaEnAmericano ("(Lam) G"), "(Am)  G");
}

TEST (RellenoDeLaLetra, JoinsSplitSyllables)
{
    //                         "qui - e"
    EXPECT_EQ (rellenoDeLaLetra ("      C", "qui - e"), "qui" + F + F + F + "e");
    EXPECT_EQ (rellenoDeLaLetra ("C", "qui - e"), "qui - e");
    // The chord row's columns count an emoji with its skin tone as one character.
    EXPECT_EQ (rellenoDeLaLetra ("        C", "🙌🏽 qui - e"), "🙌🏽 qui" + F + F + F + "e");
    EXPECT_EQ (rellenoDeLaLetra ("         C", "🙌🏽 qui - e"), "🙌🏽 qui - e");
    EXPECT_EQ (rellenoDeLaLetra ("         C", "quiero - e"), "quiero - e");
    EXPECT_EQ (rellenoDeLaLetra ("", "can-  ta"), "can" + F + F + F + "ta");
    EXPECT_EQ (rellenoDeLaLetra ("     C", "can  ta"), "can  ta");
    EXPECT_EQ (rellenoDeLaLetra ("     C", "can--ta"), "can--ta");
    EXPECT_EQ (rellenoDeLaLetra ("", "can - Ta"), "can - Ta");
    EXPECT_EQ (rellenoDeLaLetra ("", "o___ye"), "o" + F + F + F + "ye");
    EXPECT_EQ (rellenoDeLaLetra ("", "o_ye"), "o_ye");
    EXPECT_EQ (rellenoDeLaLetra ("", "o___ye__ can-  "), "o" + F + F + F + "ye__ can-  ");
}
} // namespace filaenamericano
