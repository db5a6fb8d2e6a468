/*
 * Feeds raw bytes to qmCheckOutsideXml and compares the verdicts. The first test uses tight
 * limits, so that each bound is met exactly in one case and passed by one in another. The second
 * uses the default limits with far larger input.
 */
#include "foundation/QmOutsideXml.h"

#include <gtest/gtest.h>

namespace {

QByteArray nested(int depth)
{
    // nested(2) gives <a><a>x</a></a>, so depth is also the number of elements.
    return QByteArray("<a>").repeated(depth) + "x" + QByteArray("</a>").repeated(depth);
}

TEST(QmOutsideXml, BoundsAreCheckedOnTheTagsAsWritten)
{
    using V = QmOutsideXmlVerdict;
    // At most 1000 bytes, depth 3 and 5 elements. The root counts as an element: four children are
    // accepted, five make six and are refused.
    const QmOutsideXmlLimits small{1000, 3, 5};
    const struct {
        const char *name;
        QByteArray xml;
        V verdict;
    } cases[] = {
        {"plain", "<?xml version=\"1.0\"?><r><a>1</a><b/></r>", V::ok},
        {"at the depth bound", nested(3), V::ok},
        {"past the depth bound", nested(4), V::tooDeep},
        {"unclosed starts count", "<a><a><a><a>", V::tooDeep},
        {"self-closing adds no depth", "<r><a/><a/><a/><a/></r>", V::ok},
        {"past the element bound", "<r><a/><a/><a/><a/><a/></r>", V::tooManyElements},
        {"'>' in a quoted value", "<r><a t=\"x>y\" u='>'/></r>", V::ok},
        {"markup in comments, sections and instructions", "<r><!-- <a><a><a><a> --><![CDATA[<a><a><a><a>]]><?p <a><a>?></r>", V::ok},
        {"document type", "<!DOCTYPE r [<!ENTITY e \"x\">]><r>&e;</r>", V::documentType},
        {"entity in lower case", "<r><!entity e \"x\"></r>", V::documentType},
        {"tag that never ends", "<r><a t=\"", V::malformed},
        {"comment that never ends", "<r><!-- ", V::malformed},
        {"exactly the byte bound", "<r>" + QByteArray(1000 - 7, ' ') + "</r>", V::ok},
        {"too large", QByteArray(1001, ' '), V::tooLarge},
        {"empty", QByteArray(), V::empty},
    };
    for (const auto &c : cases)
        EXPECT_EQ(qmCheckOutsideXml(c.xml, small), c.verdict) << c.name;
}

TEST(QmOutsideXml, TheDefaultsRefuseWhatTheScriptCannotHoldAndPassRealInvoices)
{
    EXPECT_EQ(qmCheckOutsideXml(nested(100000)), QmOutsideXmlVerdict::tooDeep);
    EXPECT_EQ(qmCheckOutsideXml(nested(64)), QmOutsideXmlVerdict::ok);
    // Root and children make 200002 elements but stay flat, so depth cannot be the reason for the
    // refusal.
    EXPECT_EQ(qmCheckOutsideXml("<r>" + QByteArray("<a/>").repeated(200001) + "</r>"),
        QmOutsideXmlVerdict::tooManyElements);
    EXPECT_FALSE(qmOutsideXmlReason(QmOutsideXmlVerdict::tooDeep).isEmpty());
}

} // namespace
