# print-kit's reference: the rows of a tab-separated file laid out as one table on A4 pages by
# ReportLab (Debian package python3-reportlab), its header row repeated on every page, and written
# as PDF. Arguments: the rows, the PDF to write.
import csv
import sys

from reportlab.lib.pagesizes import A4
from reportlab.platypus import LongTable, SimpleDocTemplate, TableStyle


def main(rows_path, out_path):
    with open(rows_path, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f, delimiter="\t", quoting=csv.QUOTE_NONE))
    doc = SimpleDocTemplate(out_path, pagesize=A4, leftMargin=20, rightMargin=20, topMargin=20, bottomMargin=20)
    table = LongTable(rows, repeatRows=1)
    table.setStyle(TableStyle([("FONT", (0, 0), (-1, -1), "Helvetica", 8), ("ALIGN", (4, 0), (5, -1), "RIGHT")]))
    doc.build([table])


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
