#pragma once

// Internal: the node of a predicate tree and the value comparison shared by the in-memory evaluation
// and the in-memory sort, so that both agree with the SQL the store generates.
#include "platform/objectstore/QmObjectModel.h"
#include "platform/objectstore/QmPredicate.h"

struct QmPredicate::Node
{
    Type type = Type::True;
    QString keyPath;
    Operator op = Operator::Equal;
    QVariant value;
    int options = NoOption;
    QList<QmPredicate> children;
};

// <0, 0, >0 for two present values of the kind (both already coerced to it). Decimals compare exactly,
// texts by code point (folded when `folded`).
int qmCompareValues(QmAttributeKind kind, const QVariant &a, const QVariant &b);
