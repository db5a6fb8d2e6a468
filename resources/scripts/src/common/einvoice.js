// Reads the fields of an XML e-invoice: CII D16B (Factur-X / ZUGFeRD 2, MINIMUM to EXTENDED),
// ZUGFeRD 1.0 (CrossIndustryDocument) and UBL 2.1 Invoice and CreditNote. Elements are matched by
// namespace URI, never by prefix. A credit note gives its amounts as written: no key carries direction.
import { dayNumber } from './host.js';

const NS = {
  rsm: 'urn:un:unece:uncefact:data:standard:CrossIndustryInvoice:100',
  ram: 'urn:un:unece:uncefact:data:standard:ReusableAggregateBusinessInformationEntity:100',
  udt: 'urn:un:unece:uncefact:data:standard:UnqualifiedDataType:100',
  rsm1: 'urn:ferd:CrossIndustryDocument:invoice:1p0',
  ram1: 'urn:un:unece:uncefact:data:standard:ReusableAggregateBusinessInformationEntity:12',
  udt1: 'urn:un:unece:uncefact:data:standard:UnqualifiedDataType:15',
  inv: 'urn:oasis:names:specification:ubl:schema:xsd:Invoice-2',
  cn: 'urn:oasis:names:specification:ubl:schema:xsd:CreditNote-2',
  cbc: 'urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2',
  cac: 'urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2',
};

// Payment means by which the payee debits the buyer's account (direct debit, SEPA direct debit): an
// account stated with them may be the one debited. Every other means, or none (ZUGFeRD 1.0 BASIC writes
// none), leaves the payee's account element naming the payee's account.
const DEBIT_MEANS = ['49', '59'];

function kids(node, ns, name) {
  const out = [];
  if (!node) return out;
  for (let c = node.firstChild; c; c = c.nextSibling)
    if (c.nodeType === 1 && c.namespaceURI === ns && c.localName === name) out.push(c);
  return out;
}

function at(node, steps) {
  let current = node;
  for (const [ns, name] of steps) {
    current = kids(current, ns, name)[0];
    if (!current) return undefined;
  }
  return current;
}

function text(node) {
  if (!node) return undefined;
  const value = String(node.textContent || '').trim();
  return value === '' ? undefined : value;
}

function number(node) {
  const value = text(node);
  if (value === undefined || !/^[+-]?\d+(\.\d+)?$/.test(value)) return undefined;
  return parseFloat(value);
}

function ciiDate(node) {
  const value = text(node);
  if (!value) return undefined;
  const format = node.getAttribute('format');
  const m = /^(\d{4})(\d{2})(\d{2})$/.exec(value);
  if ((format && format !== '102') || !m) return undefined;
  return dayNumber(+m[1], +m[2], +m[3]);
}

function isoDate(node) {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(text(node) || '');
  return m ? dayNumber(+m[1], +m[2], +m[3]) : undefined;
}

function amountIn(nodes, currency) {
  const own = nodes.find((n) => !currency || !n.getAttribute('currencyID') || n.getAttribute('currencyID') === currency);
  return number(own);
}

function compact(fields) {
  const out = {};
  for (const key of Object.keys(fields)) if (fields[key] !== undefined) out[key] = fields[key];
  return out;
}

function normalIban(value) {
  return value ? value.replace(/\s+/g, '').toUpperCase() : undefined;
}

// The payee's account when the invoice names exactly one: the formats rank several in no order, so
// none of them is a better guess than another.
function onlyAccount(accounts) {
  const distinct = accounts.filter(Boolean).filter((a, i, all) => all.indexOf(a) === i);
  return distinct.length === 1 ? distinct[0] : undefined;
}

function readCii(root, v1) {
  const rsm = v1 ? NS.rsm1 : NS.rsm;
  const ram = v1 ? NS.ram1 : NS.ram;
  const udt = v1 ? NS.udt1 : NS.udt;
  const header = at(root, [[rsm, v1 ? 'HeaderExchangedDocument' : 'ExchangedDocument']]);
  const transaction = at(root, [[rsm, v1 ? 'SpecifiedSupplyChainTradeTransaction' : 'SupplyChainTradeTransaction']]);
  const settlement = at(transaction, [[ram, v1 ? 'ApplicableSupplyChainTradeSettlement' : 'ApplicableHeaderTradeSettlement']]);
  const currency = text(at(settlement, [[ram, 'InvoiceCurrencyCode']]));
  const summation = at(settlement, [[ram, v1 ? 'SpecifiedTradeSettlementMonetarySummation' : 'SpecifiedTradeSettlementHeaderMonetarySummation']]);
  const taxes = kids(settlement, ram, 'ApplicableTradeTax')
    .map((t) => [number(at(t, [[ram, v1 ? 'ApplicablePercent' : 'RateApplicablePercent']])), number(at(t, [[ram, 'CalculatedAmount']]))])
    .filter((p) => p[0] !== undefined && p[1] !== undefined);
  const accounts = [];
  for (const means of kids(settlement, ram, 'SpecifiedTradeSettlementPaymentMeans')) {
    if (DEBIT_MEANS.includes(text(at(means, [[ram, 'TypeCode']])))) continue;
    for (const account of kids(means, ram, 'PayeePartyCreditorFinancialAccount'))
      accounts.push(normalIban(text(at(account, [[ram, 'IBANID']])) || text(at(account, [[ram, 'ProprietaryID']]))));
  }
  const found = compact({
    title: text(at(header, [[ram, 'ID']])),
    date: ciiDate(at(header, [[ram, 'IssueDateTime'], [udt, 'DateTimeString']])),
    gross: number(at(summation, [[ram, 'GrandTotalAmount']])),
  });
  // A root in the right namespace with nothing readable below it is no invoice of this kind.
  if (!Object.keys(found).length) throw new Error('nothing readable in the CII invoice');
  return compact({
    title: text(at(header, [[ram, 'ID']])),
    date: ciiDate(at(header, [[ram, 'IssueDateTime'], [udt, 'DateTimeString']])),
    currency: currency,
    gross: number(at(summation, [[ram, 'GrandTotalAmount']])),
    tax: amountIn(kids(summation, ram, 'TaxTotalAmount'), currency),
    taxes: taxes.length ? taxes : undefined,
    iban: onlyAccount(accounts),
    einvoice: v1 ? 'ZUGFeRD 1.0' : 'CII',
  });
}

function readUbl(root) {
  const { cbc, cac } = NS;
  const currency = text(at(root, [[cbc, 'DocumentCurrencyCode']]));
  const totals = kids(root, cac, 'TaxTotal');
  const own = totals.find((t) => {
    const amount = at(t, [[cbc, 'TaxAmount']]);
    return amount && (!currency || amount.getAttribute('currencyID') === currency);
  }) || totals[0];
  const taxes = kids(own, cac, 'TaxSubtotal')
    .map((s) => [number(at(s, [[cac, 'TaxCategory'], [cbc, 'Percent']])), number(at(s, [[cbc, 'TaxAmount']]))])
    .filter((p) => p[0] !== undefined && p[1] !== undefined);
  const accounts = [];
  for (const means of kids(root, cac, 'PaymentMeans')) {
    if (DEBIT_MEANS.includes(text(at(means, [[cbc, 'PaymentMeansCode']])))) continue;
    for (const account of kids(means, cac, 'PayeeFinancialAccount'))
      accounts.push(normalIban(text(at(account, [[cbc, 'ID']]))));
  }
  return compact({
    title: text(at(root, [[cbc, 'ID']])),
    date: isoDate(at(root, [[cbc, 'IssueDate']])),
    currency: currency,
    gross: number(at(root, [[cac, 'LegalMonetaryTotal'], [cbc, 'TaxInclusiveAmount']])),
    tax: number(own && at(own, [[cbc, 'TaxAmount']])),
    taxes: taxes.length ? taxes : undefined,
    iban: onlyAccount(accounts),
    einvoice: root.localName === 'CreditNote' ? 'UBL CreditNote' : 'UBL',
  });
}

// The found fields of a parsed e-invoice document; throws for any other XML.
export function readEInvoice(doc) {
  const root = doc.documentElement;
  if (root.namespaceURI === NS.rsm && root.localName === 'CrossIndustryInvoice') return readCii(root, false);
  if (root.namespaceURI === NS.rsm1 && root.localName === 'CrossIndustryDocument') return readCii(root, true);
  if ((root.namespaceURI === NS.inv && root.localName === 'Invoice') || (root.namespaceURI === NS.cn && root.localName === 'CreditNote'))
    return readUbl(root);
  throw new Error('not an e-invoice: ' + root.localName);
}

// What a readable rendering shows: parties, lines, VAT breakdown, totals and payment, all as texts or
// numbers taken as written. Missing values stay undefined.
function ciiParty(party, ram) {
  if (!party) return undefined;
  const address = at(party, [[ram, 'PostalTradeAddress']]);
  const lines = address ? [text(at(address, [[ram, 'LineOne']])), text(at(address, [[ram, 'LineTwo']])),
    [text(at(address, [[ram, 'PostcodeCode']])), text(at(address, [[ram, 'CityName']]))].filter(Boolean).join(' '),
    text(at(address, [[ram, 'CountryID']]))] : [];
  let vatId;
  for (const reg of kids(party, ram, 'SpecifiedTaxRegistration')) {
    const id = at(reg, [[ram, 'ID']]);
    if (id && id.getAttribute('schemeID') === 'VA') vatId = text(id);
  }
  return { name: text(at(party, [[ram, 'Name']])), address: lines.filter(Boolean), vatId: vatId };
}

function viewCii(root, v1) {
  const rsm = v1 ? NS.rsm1 : NS.rsm;
  const ram = v1 ? NS.ram1 : NS.ram;
  const udt = v1 ? NS.udt1 : NS.udt;
  const fields = readCii(root, v1);
  const transaction = at(root, [[rsm, v1 ? 'SpecifiedSupplyChainTradeTransaction' : 'SupplyChainTradeTransaction']]);
  const agreement = at(transaction, [[ram, v1 ? 'ApplicableSupplyChainTradeAgreement' : 'ApplicableHeaderTradeAgreement']]);
  const settlement = at(transaction, [[ram, v1 ? 'ApplicableSupplyChainTradeSettlement' : 'ApplicableHeaderTradeSettlement']]);
  const summation = at(settlement, [[ram, v1 ? 'SpecifiedTradeSettlementMonetarySummation' : 'SpecifiedTradeSettlementHeaderMonetarySummation']]);
  const lines = kids(transaction, ram, 'IncludedSupplyChainTradeLineItem').map(function (item) {
    const delivery = at(item, [[ram, v1 ? 'SpecifiedSupplyChainTradeDelivery' : 'SpecifiedLineTradeDelivery']]);
    const lineSettlement = at(item, [[ram, v1 ? 'SpecifiedSupplyChainTradeSettlement' : 'SpecifiedLineTradeSettlement']]);
    const quantity = at(delivery, [[ram, 'BilledQuantity']]);
    return {
      name: text(at(item, [[ram, 'SpecifiedTradeProduct'], [ram, 'Name']])),
      quantity: number(quantity), unit: quantity ? quantity.getAttribute('unitCode') || undefined : undefined,
      net: number(at(lineSettlement, [[ram, v1 ? 'SpecifiedTradeSettlementMonetarySummation' : 'SpecifiedTradeSettlementLineMonetarySummation'], [ram, 'LineTotalAmount']])),
    };
  });
  const vat = kids(settlement, ram, 'ApplicableTradeTax').map(function (t) {
    return { rate: number(at(t, [[ram, v1 ? 'ApplicablePercent' : 'RateApplicablePercent']])),
      base: number(at(t, [[ram, 'BasisAmount']])), amount: number(at(t, [[ram, 'CalculatedAmount']])) };
  });
  const means = kids(settlement, ram, 'SpecifiedTradeSettlementPaymentMeans')[0];
  const terms = kids(settlement, ram, 'SpecifiedTradePaymentTerms')[0];
  return {
    fields: fields,
    seller: ciiParty(at(agreement, [[ram, 'SellerTradeParty']]), ram),
    buyer: ciiParty(at(agreement, [[ram, 'BuyerTradeParty']]), ram),
    lines: lines,
    vat: vat,
    net: number(at(summation, [[ram, 'TaxBasisTotalAmount']])),
    due: number(at(summation, [[ram, 'DuePayableAmount']])),
    bic: text(at(means, [[ram, 'PayeeSpecifiedCreditorFinancialInstitution'], [ram, 'BICID']])),
    terms: text(at(terms, [[ram, 'Description']])),
    dueDate: ciiDate(at(terms, [[ram, 'DueDateDateTime'], [udt, 'DateTimeString']])),
  };
}

function ublParty(party) {
  const { cbc, cac } = NS;
  if (!party) return undefined;
  const address = at(party, [[cac, 'PostalAddress']]);
  const lines = address ? [text(at(address, [[cbc, 'StreetName']])), text(at(address, [[cbc, 'AdditionalStreetName']])),
    [text(at(address, [[cbc, 'PostalZone']])), text(at(address, [[cbc, 'CityName']]))].filter(Boolean).join(' '),
    text(at(address, [[cac, 'Country'], [cbc, 'IdentificationCode']]))] : [];
  let vatId;
  for (const scheme of kids(party, cac, 'PartyTaxScheme'))
    if (text(at(scheme, [[cac, 'TaxScheme'], [cbc, 'ID']])) === 'VAT') vatId = text(at(scheme, [[cbc, 'CompanyID']]));
  const name = text(at(party, [[cac, 'PartyLegalEntity'], [cbc, 'RegistrationName']])) || text(at(party, [[cac, 'PartyName'], [cbc, 'Name']]));
  return { name: name, address: lines.filter(Boolean), vatId: vatId };
}

function viewUbl(root) {
  const { cbc, cac } = NS;
  const fields = readUbl(root);
  const credit = root.localName === 'CreditNote';
  const lines = kids(root, cac, credit ? 'CreditNoteLine' : 'InvoiceLine').map(function (line) {
    const quantity = at(line, [[cbc, credit ? 'CreditedQuantity' : 'InvoicedQuantity']]);
    return { name: text(at(line, [[cac, 'Item'], [cbc, 'Name']])), quantity: number(quantity),
      unit: quantity ? quantity.getAttribute('unitCode') || undefined : undefined,
      net: number(at(line, [[cbc, 'LineExtensionAmount']])) };
  });
  const total = kids(root, cac, 'TaxTotal').find(function (t) { return kids(t, cac, 'TaxSubtotal').length; });
  const vat = kids(total, cac, 'TaxSubtotal').map(function (s) {
    return { rate: number(at(s, [[cac, 'TaxCategory'], [cbc, 'Percent']])), base: number(at(s, [[cbc, 'TaxableAmount']])),
      amount: number(at(s, [[cbc, 'TaxAmount']])) };
  });
  const means = kids(root, cac, 'PaymentMeans')[0];
  return {
    fields: fields,
    seller: ublParty(at(root, [[cac, 'AccountingSupplierParty'], [cac, 'Party']])),
    buyer: ublParty(at(root, [[cac, 'AccountingCustomerParty'], [cac, 'Party']])),
    lines: lines,
    vat: vat,
    net: number(at(root, [[cac, 'LegalMonetaryTotal'], [cbc, 'TaxExclusiveAmount']])),
    due: number(at(root, [[cac, 'LegalMonetaryTotal'], [cbc, 'PayableAmount']])),
    bic: text(at(means, [[cac, 'PayeeFinancialAccount'], [cac, 'FinancialInstitutionBranch'], [cbc, 'ID']])),
    terms: text(at(root, [[cac, 'PaymentTerms'], [cbc, 'Note']])),
    dueDate: isoDate(at(root, [[cbc, 'DueDate']])),
  };
}

// The fields and the printable content of a parsed e-invoice document; throws for any other XML.
export function readEInvoiceView(doc) {
  const root = doc.documentElement;
  if (root.namespaceURI === NS.rsm && root.localName === 'CrossIndustryInvoice') return viewCii(root, false);
  if (root.namespaceURI === NS.rsm1 && root.localName === 'CrossIndustryDocument') return viewCii(root, true);
  if ((root.namespaceURI === NS.inv && root.localName === 'Invoice') || (root.namespaceURI === NS.cn && root.localName === 'CreditNote'))
    return viewUbl(root);
  throw new Error('not an e-invoice: ' + root.localName);
}
